// libcurl, loaded by the program's first call of it. Linked the usual way,
// libcurl and the libraries it brings (TLS, SSH, LDAP, RTMP, SASL: thirteen
// here) were loaded and bound before main() at every start, about 25 ms of
// the UI thread before the first window and 3 to 4 MiB of the host's memory,
// for requests a start makes late or not at all.
//
// The program defines each libcurl function it calls; the first call of any
// loads the library, and each hands its calls on to the library's own. The
// program is linked with --as-needed, so it does not name libcurl at all
// (a native test checks that a new libcurl call is not missing here).
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void* library() {
  static void* const handle = [] {
    void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      std::fprintf(stderr, "cannot load libcurl: %s\n", dlerror());
      std::abort();
    }
    return h;
  }();
  return handle;
}

template <typename Function>
Function library_function(const char* name) {
  void* found = dlsym(library(), name);
  if (!found) {
    std::fprintf(stderr, "libcurl has no %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

// An option's value as libcurl itself reads it: the option's number says
// its type.
template <typename Result, typename Handle, typename Option>
Result forward_option(Result (*set)(Handle, Option, ...), Handle handle, Option option, va_list values) {
  const long kind = static_cast<long>(option);
  if (kind < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(values, long));
  if (kind < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(values, void*));
  if (kind < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(values, void (*)()));
  if (kind < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(values, curl_off_t));
  return set(handle, option, va_arg(values, void*));
}

}  // namespace

#define QIRVO_CURL_FORWARD(result, name, params, args)                       \
  extern "C" result name params {                                            \
    static const auto function = library_function<decltype(&::name)>(#name); \
    return function args;                                                    \
  }

QIRVO_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags))
QIRVO_CURL_FORWARD(void, curl_free, (void* p), (p))
QIRVO_CURL_FORWARD(CURL*, curl_easy_init, (void), ())
QIRVO_CURL_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl))
QIRVO_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl))
QIRVO_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code))
QIRVO_CURL_FORWARD(CURLHcode, curl_easy_header,
                   (CURL * easy, const char* name, size_t index, unsigned int origin, int request,
                    struct curl_header** hout),
                   (easy, name, index, origin, request, hout))
QIRVO_CURL_FORWARD(curl_mime*, curl_mime_init, (CURL * easy), (easy))
QIRVO_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime))
QIRVO_CURL_FORWARD(CURLcode, curl_mime_data, (curl_mimepart * part, const char* data, size_t datasize),
                   (part, data, datasize))
QIRVO_CURL_FORWARD(CURLcode, curl_mime_name, (curl_mimepart * part, const char* name), (part, name))
QIRVO_CURL_FORWARD(void, curl_mime_free, (curl_mime * mime), (mime))
QIRVO_CURL_FORWARD(CURLM*, curl_multi_init, (void), ())
QIRVO_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))
QIRVO_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy))
QIRVO_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy))
QIRVO_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running))
QIRVO_CURL_FORWARD(CURLMcode, curl_multi_poll,
                   (CURLM * multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int* ret),
                   (multi, extra_fds, extra_nfds, timeout_ms, ret))
QIRVO_CURL_FORWARD(CURLMcode, curl_multi_wakeup, (CURLM * multi), (multi))
QIRVO_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued))
QIRVO_CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* data), (list, data))
QIRVO_CURL_FORWARD(void, curl_slist_free_all, (struct curl_slist * list), (list))
QIRVO_CURL_FORWARD(CURLU*, curl_url, (void), ())
QIRVO_CURL_FORWARD(void, curl_url_cleanup, (CURLU * handle), (handle))
QIRVO_CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
                   (handle, what, part, flags))
QIRVO_CURL_FORWARD(CURLUcode, curl_url_set, (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
                   (handle, what, part, flags))
QIRVO_CURL_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code))

extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static const auto function = library_function<decltype(&::curl_easy_setopt)>("curl_easy_setopt");
  va_list values;
  va_start(values, option);
  const CURLcode code = forward_option(function, curl, option, values);
  va_end(values);
  return code;
}

extern "C" CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  static const auto function = library_function<decltype(&::curl_multi_setopt)>("curl_multi_setopt");
  va_list values;
  va_start(values, option);
  const CURLMcode code = forward_option(function, multi, option, values);
  va_end(values);
  return code;
}

// Every information item is answered through a pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static const auto function = library_function<decltype(&::curl_easy_getinfo)>("curl_easy_getinfo");
  va_list values;
  va_start(values, info);
  void* answer = va_arg(values, void*);
  va_end(values);
  return function(curl, info, answer);
}
