#pragma once
// The event hub between the two app windows: a page publishes a message on a channel with a plain POST, every
// window subscribed to that channel receives it over a server-sent event stream, and the last message of each
// channel and type can be kept so a window that opens (or reconnects) later catches up at once.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"

// One message text, shared by every queue it was offered to and by the retained store, so a large project or
// picture is held once however many windows listen.
using HubMessage = std::shared_ptr<const std::string>;

class Hub {
 public:
  // Room of one subscriber queue: a window that stops reading costs at most this many messages.
  static constexpr size_t kQueueRoom = 64;

  // A subscriber queue, owned by one event stream (its only reader). Guarded by the hub's lock.
  struct Queue {
    std::deque<HubMessage> items;
    std::condition_variable ready;
    size_t dropped = 0;  // messages lost because the queue was full
  };
  using QueuePtr = std::shared_ptr<Queue>;

  struct Subscription {
    QueuePtr queue;
    std::vector<HubMessage> retained;  // every retained message of the channel and of channels below it
  };

  // Offers `message` to every queue of `channel` without waiting; a full queue loses it. With `retain` it
  // also becomes the kept message of channel/type.
  void pub(const std::string& channel, const std::string& type, HubMessage message, bool retain);
  // Registers a new queue and copies the retained messages under the same lock, so a message published
  // around this moment reaches the new subscriber exactly once: in the copy or through the queue.
  Subscription sub(const std::string& channel);
  void unsub(const std::string& channel, const QueuePtr& queue);

  // Waits until the queue holds messages or `until` passes, then takes everything it holds (oldest first).
  std::vector<HubMessage> take(Queue& queue, std::chrono::steady_clock::time_point until);

  size_t subscriberCount(const std::string& channel);

  // When a message of channel/type was last published, retained or not; nullopt when none was since start.
  // A window that keeps publishing its heartbeat is there and answering.
  std::optional<std::chrono::steady_clock::time_point> lastPublished(const std::string& channel, const std::string& type);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<QueuePtr>> subscribers_;
  // Keyed channel + "/" + type; sorted, so the retained messages of a channel and those below it are one run.
  std::map<std::string, HubMessage> retained_;
  // Keyed like retained_.
  std::map<std::string, std::chrono::steady_clock::time_point> publishedAt_;
};

// The hub of this process, shared by the routes.
Hub& processHub();

// The text delivered to subscribers: {"data":BODY,"type":TYPE} on one line, BODY being the published body
// with insignificant white space removed, or null when the body is empty or not valid JSON.
std::string hubEnvelope(std::string_view type, std::string_view body);

// The event stream's keep-alive comment interval, measured from the stream's start.
inline constexpr std::chrono::seconds kKeepaliveEvery{10};

// /api/pub and /api/sub.
void registerHub(Router& r);
