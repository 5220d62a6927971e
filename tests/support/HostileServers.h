#pragma once
// The catalogue of misbehaving SMTP servers a client must survive, each a script for the
// scripted peer under one name. The end-to-end tests meet them through the
// dorvane_scripted_peer program, which serves an entry by its name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ScriptedSmtpPeer.h"

namespace dorvane::testing {

struct HostileServer {
  std::string Name;  // e.g. "silent", "after_hello(endless_line)"
  std::string What;  // the behaviour in a few words
  PeerScript Script;
};

// Every entry: those that misbehave at the greeting; the same behaviours in answer to
// MAIL, after a willing greeting and EHLO/HELO ("after_hello(NAME)"); the faults in the
// middle of the message; "polite", which accepts everything; refusals of the sender
// ("refuses_mail(...)"); and the secure-session peers: STARTTLS faults
// ("starttls(...)") and login offers ("xoauth2(...)", "auth(...)"); replies at the end of
// the message that are not a plain 250 to the "." ("end_of_message(...)"); replies that
// quote the credentials, during the login or after it ("echoes_credentials(...)"); servers
// that end a connection, fall out of step or drop pipelined commands in the middle of a
// batch of mails ("batch(...)"); servers that keep a person waiting ("slow(...)"); and
// servers that take the message in BDAT chunks, willing or not ("chunking(...)").
std::vector<HostileServer> HostileServers();

// The entry of that name, if there is one.
std::optional<HostileServer> FindHostileServer(std::string_view name);

// The script with its EHLO answered by "peer.test" and these extension lines (e.g.
// "SIZE 100", "PIPELINING"), for tests of what a client makes of a server's offer.
PeerScript WithOffers(PeerScript script, const std::vector<std::string>& extensions);

}  // namespace dorvane::testing
