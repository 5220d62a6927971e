#pragma once
// A batch over several connections at once (DORVANE_CONNECTIONS above 1). The main
// thread reads the records into a MailQueue of a few per connection; each worker, on a
// thread of its own with its own ConnectionReuse, runs SendOverConnection over the queue.
// The workers share the run's masks, lines and login memory. Lines come out as mails end,
// so out of input order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/SecretText.h"
#include "batch/BatchItem.h"
#include "batch/BatchRecords.h"
#include "batch/ConnectionLoop.h"
#include "mail/MailSettings.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

// The records read and not yet taken, for any number of connections on their own
// threads, and the reader that fills it on another. Bounded: the reader waits for room,
// so memory does not grow with the input.
//
// A connection takes the oldest record, or a record for its own connection further back
// (the same server, login and password; a refused record serves any), so that it keeps
// its connection. A record passed over that many times (maxPassed) is passed over no
// more: whoever takes next takes it, and no record waits for ever behind another
// server's.
class MailQueue : public RecordSource {
 public:
  MailQueue(std::size_t capacity, int maxPassed) : Capacity_(capacity), MaxPassed_(maxPassed) {}

  // The reader's side. Reading: nothing more has come, and the reader waits for input.
  void Reading();
  // Queues the record once there is room (at the user's stop, at once).
  void Push(BatchItem item);
  // No more records will come.
  void End();
  // After the stop, a record that was not taken.
  std::optional<BatchItem> Left();

  std::optional<BatchItem> Take(const BatchItem* previous) override;
  Following After(const BatchItem& item) override;

 private:
  struct Queued {
    BatchItem Item;
    int Passed = 0;  // the times a connection took a record behind it
  };
  enum class ReaderState { kPreparing, kWaitingForInput, kWaitingForRoom, kEnded };

  // Waits on Changed_ until done() holds or the user stops; false at the stop.
  template <typename Done>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Done done);
  // Takes out the first record for item's connection that may be reached, those before
  // it passed over once more; nothing when there is none.
  std::optional<BatchItem> TakeFor(const BatchItem& item);
  BatchItem TakeAt(std::size_t index);

  std::mutex Lock_;
  std::condition_variable Changed_;
  std::deque<Queued> Items_;
  std::size_t Capacity_;
  int MaxPassed_;
  int Idle_ = 0;  // connections waiting in Take
  ReaderState Reader_ = ReaderState::kPreparing;
};

// Sends the records of reader over settings.Connections connections, each line written
// as its mail ends; after the user's stop every record that has come gets its line.
// password is DORVANE_PASSWORD, for a login without one.
void SendOverPool(BatchRecordReader& reader, const SecretText& password,
                  const MailSettings& settings, SecretMasks& masks, BatchLines& lines);

}  // namespace dorvane
