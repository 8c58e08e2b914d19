// The control window's side of the phone link, on the local server. Every route is refused to pages elsewhere
// in the plain "forbidden" form, reads included: the status carries the phone addresses (and so the token),
// and the frame belongs to the control window alone.
#include "base/log.h"
#include "phone/commands.h"
#include "phone/phone.h"
#include "phone/qr.h"

namespace {

constexpr uint64_t remoteStateLimit = 4096;

void startRoute(Req&, Response& res) {
  if (auto started = phoneStart(); !started) {
    return writeError(res, Error{500, started.error()}, ReplyForm::text, "ERROR phone link");
  }
  writeJSON(res, phoneStatus());
}

void stopRoute(Req&, Response& res) {
  phoneStop();
  writeJSON(res, phoneStatus());
}

void statusRoute(Req&, Response& res) {
  writeJSON(res, phoneStatus());
}

void frameRoute(Req&, Response& res) {
  auto frame = phoneFrame();
  if (!frame) return textError(res, 404, "no frame yet");
  // The bytes are never changed once stored, so they are sent from the shared copy after the lock is gone.
  res.set_content_provider(frame->size(), "image/jpeg", [frame](size_t offset, size_t length, httplib::DataSink& sink) {
    return sink.write(frame->data() + offset, length);
  });
}

void remoteStateRoute(Req& req, Response& res) {
  Body body = readBody(req, remoteStateLimit);
  if (body.state == BodyState::cutShort) {
    req.closeAfter = true;
    return textError(res, 400, "The state text broke off before its end.");
  }
  if (body.state == BodyState::overLimit) req.closeAfter = true;
  setRemoteState(std::move(body.data));
  writeText(res, "ok");
}

// ?which=N (the N-th address of the last start) and type=remote for the show remote's address.
void qrRoute(Req& req, Response& res) {
  auto urls = phoneUrls();
  size_t which = 0;
  try {
    which = static_cast<size_t>(std::stoul(req.query("which")));
  } catch (...) {
    return textError(res, 400, "Say which phone address the code is for (which=0, 1, ...).");
  }
  if (which >= urls.size()) return textError(res, 404, "There is no such phone address; start the phone link first.");
  std::string url = urls[which] + (req.query("type") == "remote" ? "/remote" : "");
  auto svg = qrSvg(url);
  if (!svg) return writeError(res, svg.failure(), ReplyForm::text);
  res.set_content(*svg, "image/svg+xml");
}

}  // namespace

void registerPhone(Router& r) {
  r.post("/api/phone/start", ReplyForm::text, Refusal::forbidden, startRoute);
  r.post("/api/phone/stop", ReplyForm::text, Refusal::forbidden, stopRoute);
  r.get("/api/phone/status", ReplyForm::json, Refusal::forbidden, statusRoute);
  r.get("/api/phone/frame", ReplyForm::text, Refusal::forbidden, frameRoute);
  r.get("/api/phone/qr", ReplyForm::text, Refusal::forbidden, qrRoute);
  r.post("/api/remote/state", ReplyForm::text, Refusal::forbidden, remoteStateRoute);
  // The command words and what each does: a fixed table, the same the phone's remote page is built from.
  r.get("/api/remote/commands", ReplyForm::json, [](Req&, Response& res) { writeJSON(res, remoteCommandsJson()); });
}
