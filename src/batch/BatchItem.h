#pragma once
// A record of the batch made into a mail, its envelope checked and its files opened, or
// refused as it stands; for the run and for the dry run.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Bytes.h"
#include "base/SecretText.h"
#include "batch/BatchRecords.h"
#include "batch/BatchReport.h"
#include "mailstring/MailIntake.h"

namespace dorvane {

struct BatchItem {
  std::uint64_t Number = 0;
  // Where it was made: the message refers to the intake's fields and files.
  std::unique_ptr<MailIntake> Mail = std::make_unique<MailIntake>();
  std::optional<MailResult> Refused;
  Bytes Warning;  // what the check says of a string it lets pass
};

// The next record as a mail; nothing at the end of the input. password is
// DORVANE_PASSWORD, for a login without one.
std::optional<BatchItem> ReadItem(BatchRecordReader& reader, const SecretText& password);

// The mail of an intake whose string has passed its check: read, its envelope checked and
// its files opened, as before connecting; the failure when one of them fails.
std::optional<MailResult> PrepareIntake(MailIntake& mail, const SecretText& password);

}  // namespace dorvane
