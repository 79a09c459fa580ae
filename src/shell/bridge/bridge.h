#pragma once
// The native half of the page ↔ host bridge (see PROTOCOL.md beside this
// file): installs the bridge script into each application window, checks and
// routes the script messages, answers them on the UI thread exactly once,
// and delivers bus events to the views that listen to them (bridge.cpp);
// large answers (bridge_replies.cpp), argument uploads (bridge_uploads.cpp)
// and the built-in operations (bridge_builtins.cpp) each have a file.
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/json.h"
#include "dispatch/argument_uploads.h"
#include "dispatch/command.h"
#include "dispatch/pending_replies.h"

namespace qirvo {

class ShellApp;
class ShellWindow;

class Bridge {
 public:
  explicit Bridge(ShellApp& app);
  ~Bridge();

  // Installs the script and the message handler into the window's content
  // manager, with a fresh random token.
  void attach(ShellWindow& window);
  void detach(ShellWindow& window);

  // The event bus's page sink: callable from any thread, never blocks for
  // long, keeps the order of emissions per view.
  void deliver_event(const std::string& event, const std::string& payload_json);

  // Large argument texts come as a POST to the application's scheme at
  // kBodyPath<id> (see PROTOCOL.md); the message that follows names the id.
  // Returns false when the request is not for that path.
  bool accept_body(WebKitURISchemeRequest* request);

 private:
  struct View {
    ShellWindow* window = nullptr;
    std::string token;
    std::map<std::string, std::set<std::uint64_t>> listeners;  // event → page listener ids
    ArgumentUploads uploads;     // argument texts arriving or not yet claimed by a message
    std::uint64_t document = 0;  // counts the documents loaded in the view
  };
  struct Pending {
    std::string event;
    std::string payload_json;
  };

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean drain_events(gpointer self);
  // A large answer on its way to be parked: bytes as base64 with their count.
  struct LargeAnswer {
    std::string data;
    Reply::Kind kind;
    std::size_t size;
  };
  // The responder of one message: answers on the UI thread exactly once,
  // whichever thread answers; a large answer goes by pointer to the UI
  // thread and is parked there (bridge_replies.cpp).
  struct ReplyChannel;
  Responder responder_for(const View& view, WebKitScriptMessageReply* reply, JSCContext* context);
  // Answers a message (UI thread): a large answer is parked for the page to
  // take in pieces, provided the calling document is still the view's.
  void answer(ShellWindow* window, std::uint64_t document, const std::shared_ptr<ReplyChannel>& channel,
              LargeAnswer&& answer);

  // A message asking for the next piece of a parked answer, checked and
  // waiting for its turn.
  struct PieceRequest {
    const ShellWindow* window;
    std::string id;
    WebKitScriptMessageReply* reply;  // owned
    JSCContext* context;              // owned
  };
  // Queues a message asking for the next piece of a parked answer (or
  // refuses it); false when the message is not such a request.
  bool serve_reply_piece(View& view, const std::string& header_text, WebKitScriptMessageReply* reply,
                         JSCContext* context);
  static gboolean serve_next_piece(gpointer self);
  // Answers with `value` (taken), or refuses when it is null; releases the request.
  static void finish_piece_request(PieceRequest& request, JSCValue* value);
  // Refuses the queued requests of `window` (all when null).
  void drop_piece_requests(const ShellWindow* window);
  // `framed` is false when the message had no header line.
  void handle_message(View& view, bool framed, const std::string& header_text, std::string args_text,
                      WebKitScriptMessageReply* reply, JSCContext* context);
  // Runs one built-in operation ("plugin:<area>|<operation>") for `view`
  // from the table of bridge_builtins.cpp.
  void run_builtin(View& view, const std::string& area, const std::string& operation, const Json& args,
                   const std::function<void(bool, std::string)>& answer);
  // Reads the upload's next part when it has arrived and no other is being read.
  void read_next_part(View& view, const std::string& id);
  // Answers each of the parts with `status` and `why`, and releases them.
  static void refuse_parts(const std::vector<ArgumentUploads::Part>& parts, int status, const char* why);
  // Refuses every waiting part of the view and forgets its uploads (a new document, a closed window).
  void drop_uploads(View& view);
  View* find_view(WebKitUserContentManager* manager);
  View* view_of(WebKitWebView* web_view);

  ShellApp& app_;
  std::map<ShellWindow*, View> views_;       // UI thread only
  PendingReplies replies_;                   // UI thread only; keyed by ShellWindow*
  std::deque<PieceRequest> piece_requests_;  // UI thread only
  guint piece_source_ = 0;                   // serves piece_requests_, one per iteration
  // Lets work finished on other threads find out on the UI thread whether
  // the bridge still exists.
  std::shared_ptr<Bridge*> self_;

  std::mutex queue_mutex_;  // guards queue_ and drain_scheduled_
  std::deque<Pending> queue_;
  bool drain_scheduled_ = false;
};

// Where the bridge script uploads large argument texts (an id follows).
inline constexpr const char* kBodyPath = "/__ipc_body/";

// The bridge script for one window (the token and label are embedded).
std::string bridge_script(const std::string& token, const std::string& label);

}  // namespace qirvo
