#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Returning the full byte count tells libcurl the chunk was taken; a smaller count would end the
// transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// RTLD_NOLOAD yields a handle only when the library is already loaded, so asking does not load it.
// That handle holds a reference, which dlclose gives back.
bool libcurl_loaded() {
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

struct Transfer {
  std::string body;
  std::string effective_url;
  // Starting at -1 keeps an unwritten field apart from a real answer, since 0 is the expected
  // response code for a file.
  curl_off_t downloaded = -1;
  long response_code = -1;
};

// Reads `url` with the resume offset set by `set_offset`.
template <typename SetOffset>
Transfer read(const std::string& url, SetOffset set_offset) {
  Transfer out;
  CURL* curl = curl_easy_init();
  EXPECT_NE(curl, nullptr);
  if (!curl) return out;
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()), CURLE_OK);        // text
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);  // function
  EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body), CURLE_OK);    // pointer
  set_offset(curl);                                                             // long or off_t
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  char* effective = nullptr;
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective), CURLE_OK);
  // The string belongs to the curl handle, so it is copied before the cleanup frees it.
  if (effective) out.effective_url = effective;
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &out.downloaded), CURLE_OK);
  EXPECT_EQ(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.response_code), CURLE_OK);
  curl_easy_cleanup(curl);
  return out;
}

TEST(LibcurlOnFirstUse, LoadsOnTheFirstCallAndHandsEveryValueOn) {
  // Nothing has called libcurl yet: the program has not loaded it.
  EXPECT_FALSE(libcurl_loaded());
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_TRUE(libcurl_loaded());

  char path[] = "/tmp/qirvo-libcurl-XXXXXX";
  // mkstemp replaces the X's in place, so from here path names the created file.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "0123456789";
  const std::string url = std::string("file://") + path;

  // Options of each kind libcurl reads differently, and answers through
  // pointers of each kind.
  const Transfer from_long =
      read(url, [](CURL* curl) { EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM, 2L), CURLE_OK); });
  EXPECT_EQ(from_long.body, "23456789");
  EXPECT_EQ(from_long.downloaded, 8);
  EXPECT_EQ(from_long.effective_url, url);
  EXPECT_EQ(from_long.response_code, 0);  // no protocol answer for a file
  const Transfer from_offset = read(url, [](CURL* curl) {
    EXPECT_EQ(curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(6)), CURLE_OK);
  });
  EXPECT_EQ(from_offset.body, "6789");
  EXPECT_EQ(from_offset.downloaded, 4);
  std::remove(path);

  // An option libcurl refuses is refused through the forwarding too.
  CURLM* multi = curl_multi_init();
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 4L), CURLM_OK);
  EXPECT_EQ(curl_multi_setopt(multi, static_cast<CURLMoption>(CURLOPTTYPE_LONG + 9999), 1L), CURLM_UNKNOWN_OPTION);
  EXPECT_EQ(curl_multi_cleanup(multi), CURLM_OK);

  CURLU* parsed = curl_url();
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(curl_url_set(parsed, CURLUPART_URL, "https://example.org:8443/a?b=c", 0), CURLUE_OK);
  char* port = nullptr;
  EXPECT_EQ(curl_url_get(parsed, CURLUPART_PORT, &port, 0), CURLUE_OK);
  EXPECT_STREQ(port, "8443");
  // curl_url_get allocated this string for the caller, who must release it with curl_free.
  curl_free(port);
  curl_url_cleanup(parsed);
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
}

}  // namespace
