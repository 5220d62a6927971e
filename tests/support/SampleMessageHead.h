#pragma once
// One message head and the header lines the composer writes for it, shared by the tests
// of the head, the body part, the size and the whole message.

#include <string>

#include "mime/MimeComposer.h"

namespace dorvane::testing {

inline MessageHead SampleHead() {
  MessageHead head;
  head.From = "Ann <ann@example.org>";
  head.To = {"bob@example.com", "carl@example.net"};
  head.Subject = "Quarterly report";
  head.Charset = "UTF-8";
  head.Date = "Wed, 16 Dec 2026 01:41:31 +0000";
  head.MessageId = "<1.2.3@example.org>";
  return head;
}

inline const std::string kSampleHeadLines =
    "From: Ann <ann@example.org>\r\n"
    "To: bob@example.com, carl@example.net\r\n"
    "Subject: Quarterly report\r\n"
    "Date: Wed, 16 Dec 2026 01:41:31 +0000\r\n"
    "Message-ID: <1.2.3@example.org>\r\n"
    "MIME-Version: 1.0\r\n";

}  // namespace dorvane::testing
