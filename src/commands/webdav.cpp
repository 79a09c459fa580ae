// The WebDAV commands of the backup. Each call runs on the blocking pool with
// a client of its own, built with the user's current proxy settings. This
// module owns the wire form: the arguments and the answers' JSON.
#include "commands/webdav.h"

#include "settings/app_config_store.h"
#include "webdav/webdav_client.h"

namespace qirvo {
namespace {

webdav::Account account_of(const CallContext& ctx) {
  return {ctx.args.text("url"), ctx.args.text("username"), ctx.args.text("password")};
}

std::optional<HttpClientProxy> proxy_now() { return http_client_proxy(app_proxy_settings()); }

OrderedJson etag_json(const std::optional<std::string>& etag) {
  return etag ? OrderedJson(*etag) : OrderedJson(nullptr);
}

// A failure of the client becomes the command's error text; anything else
// (an argument error) goes on to the dispatcher.
template <typename Body>
Reply answer(Body body) {
  try {
    return body();
  } catch (const webdav::WebDavError& failure) {
    return Reply::error(failure.what());
  }
}

}  // namespace

void register_webdav_commands(CommandTable& table) {
  table.add("webdav_test", Runs::TaskPool, [](CallContext& ctx) {
    const auto account = account_of(ctx);
    return answer([&] { return Reply::value(Json(webdav::test_account(account, proxy_now()))); });
  });

  // Optional `ifMatch` (an ETag) and `ifNoneMatch` ("*" only) make the
  // upload conditional; a server that refuses it answers 412.
  table.add("webdav_put", Runs::TaskPool, [](CallContext& ctx) {
    const auto account = account_of(ctx);
    const std::string path = ctx.args.text("path");
    const std::string& content = ctx.args.text("content");
    webdav::PutPrecondition precondition;
    precondition.if_match = ctx.args.optional_text("ifMatch");
    if (auto none = ctx.args.optional_text("ifNoneMatch")) {
      if (*none != "*") throw ctx.args.refusal("ifNoneMatch", "only \"*\" is accepted");
      precondition.if_none_match_any = true;
    }
    return answer([&] {
      webdav::put_document(account, proxy_now(), path, content, precondition);
      return Reply::value(Json(true));
    });
  });

  // With `withEtag` the answer is still a text: one line holding the ETag as
  // a JSON value (a string, or null), a line break, then the document. A
  // document of megabytes then reaches the page without being escaped into
  // JSON and parsed out again.
  table.add("webdav_get", Runs::TaskPool, [](CallContext& ctx) {
    const auto account = account_of(ctx);
    const std::string path = ctx.args.text("path");
    const bool with_etag = ctx.args.optional_boolean("withEtag").value_or(false);
    return answer([&] {
      auto document = webdav::get_document(account, proxy_now(), path);
      if (!document) return Reply::null();
      if (!with_etag) return Reply::string(std::move(document->content));
      std::string text = etag_json(document->etag).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      text.reserve(text.size() + 1 + document->content.size());
      text += '\n';
      text += document->content;
      return Reply::string(std::move(text));
    });
  });

  table.add("webdav_stat", Runs::TaskPool, [](CallContext& ctx) {
    const auto account = account_of(ctx);
    const std::string path = ctx.args.text("path");
    return answer([&] {
      const auto stat = webdav::stat_document(account, proxy_now(), path);
      OrderedJson out;
      out["exists"] = stat.exists;
      out["etag"] = etag_json(stat.etag);
      return Reply::value(out);
    });
  });
}

}  // namespace qirvo
