#pragma once
// One connection's part of a batch: the mails of a source of records sent over a
// ConnectionReuse with the records after them for the same connection that have come, up
// to a window of mails in flight (ConnectionReuse::SendSome: in one write where the
// server takes it, else each with the next one's envelope behind its "."), each line
// written as its mail ends. The source is the input itself for a batch of one
// connection (ReaderSource), or the pool's queue (ConnectionPool.h), shared by several
// such loops on threads of their own: every line, the progress line and the events go
// through one BatchLines.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/SecretText.h"
#include "batch/BatchItem.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRecords.h"
#include "batch/BatchReport.h"
#include "mail/ConnectionReuse.h"
#include "mail/MailTransaction.h"

namespace dorvane {

// What follows a mail on its connection.
struct Following {
  // The next record for the connection, when one has come: its mail's envelope goes out
  // with this mail's "." (a refused record only gets its line).
  std::optional<BatchItem> Item;
  // Nothing more goes over the connection after this mail: QUIT goes with its ".".
  bool Last = false;
};

class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The next record for a connection, waiting for one to come; nothing at the end of the
  // input or at the user's stop. previous: the record the connection carried last.
  virtual std::optional<BatchItem> Take(const BatchItem* previous) = 0;
  // What follows item on its connection, of the records that have come: never waits for
  // a record to come.
  virtual Following After(const BatchItem& item) = 0;
};

// The progress line and the lines of a batch, for every connection of it and from any
// thread: one at a time. Also the connections' events, which go to the progress line.
class BatchLines : public SubmissionEvents {
 public:
  BatchLines(BatchProgress& progress, BatchOutput& output) : Progress_(progress), Output_(output) {}

  // A mail begins: the progress line counts it.
  void Started();
  // A mail's line (and reason line), as it ends.
  void Ended(std::uint64_t number, const MailResult& result);

  void Status(std::string_view /*text*/) override {}
  void ConnectCode(std::int32_t /*code*/) override {}
  void AttachmentBytesSent(std::uint64_t bytes) override;
  void Waiting(std::string_view line) override;
  void WaitOver() override;

 private:
  std::mutex Lock_;
  BatchProgress& Progress_;
  BatchOutput& Output_;
  std::uint64_t Started_ = 0;
};

// The item's mail as the user's stop leaves it: not sent, unless refused as read.
MailResult NotSent(const BatchItem& item);

// Sends the mail of every record the source gives over connection, until it gives no
// more or the user stops; a record in hand at the stop gets its line as not sent.
void SendOverConnection(RecordSource& source, ConnectionReuse& connection, BatchLines& lines);

// The records of the input, read on the connection's own thread, for a batch of one
// connection: the record after a mail is read only when it has come.
class ReaderSource : public RecordSource {
 public:
  // password is DORVANE_PASSWORD, for a login without one.
  ReaderSource(BatchRecordReader& reader, const SecretText& password)
      : Reader_(reader), Password_(password) {}

  std::optional<BatchItem> Take(const BatchItem* previous) override;
  Following After(const BatchItem& item) override;

 private:
  BatchRecordReader& Reader_;
  const SecretText& Password_;
  bool Ended_ = false;
};

}  // namespace dorvane
