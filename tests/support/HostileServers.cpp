#include "support/HostileServers.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

namespace dorvane::testing {

namespace {

using std::chrono::milliseconds;

// The most a flooding peer sends: far more than any client should read.
constexpr std::size_t kFloodCap = std::size_t{128} << 20;

PeerAction Holding(PeerAction action) {
  action.Hold = true;
  return action;
}

PeerAction Flood(std::string chunk) {
  PeerAction action;
  action.Writes = {std::move(chunk)};
  action.Endless = true;
  action.EndlessCap = kFloodCap;
  return Holding(action);
}

// A reply line that never ends: no CR LF, ever (the chunks follow "220 " on one line).
PeerAction EndlessLine() { return Flood("220 " + std::string(65532, 'x')); }

// Well-formed continuation lines and never a last line.
PeerAction MegabytesOfReply() {
  std::string chunk;
  for (int line = 0; line < 800; ++line) {
    chunk += "250-" + std::string(76, 'y') + "\r\n";
  }
  return Flood(std::move(chunk));
}

// A reply that trickles in, one byte a second, and never ends.
PeerAction OneByteASecond() {
  const std::string text = "250 still coming" + std::string(1000, '.');
  std::vector<std::string> bytes;
  for (const char byte : text) {
    bytes.emplace_back(1, byte);
  }
  return SayInPieces(std::move(bytes), milliseconds(1000));
}

// Random bytes with line ends and NUL bytes among them; no line begins with a reply code.
PeerAction BinaryGarbage() {
  std::mt19937 noise(20240611);
  std::string garbage = std::string("\0\xff", 2);
  for (int index = 0; index < 256 * 1024; ++index) {
    garbage += static_cast<char>(noise() & 0xff);
    if (garbage.back() == '\n') {
      garbage += '\x01';
    }
  }
  return Holding(SayInPieces({garbage}));
}

PeerAction ReplyWithoutLineEnd() { return Holding(SayInPieces({"250 ready"})); }

PeerAction CloseMidReply() {
  PeerAction action = SayInPieces({"250-first line\r\n250-seco"});
  action.Close = true;
  return action;
}

// A willing server: the greeting and EHLO of the catalogue's peers.
PeerScript Willing() {
  return {{"GREETING", {Say("220 peer.test ESMTP")}},
          {"EHLO", {Say("250-peer.test\r\n250 AUTH LOGIN")}}};
}

PeerScript AtGreeting(PeerAction action) { return {{"GREETING", {std::move(action)}}}; }

PeerScript AfterHello(PeerAction action) {
  PeerScript script = Willing();
  script["MAIL"] = {std::move(action)};
  return script;
}

// A server that greets, and answers EHLO with these extensions.
PeerScript Offering(const std::vector<std::string>& extensions) {
  return WithOffers({{"GREETING", {Say("220 peer.test ESMTP")}}}, extensions);
}

PeerScript WithStartTls(PeerAction answer) {
  PeerScript script = Offering({"STARTTLS"});
  script["STARTTLS"] = {std::move(answer)};
  return script;
}

// Offers only XOAUTH2. With a final reply of 235 the token is accepted; any other
// comes after a 334 error challenge and the client's answer to it.
PeerScript WithXOAuth2(std::string_view finalReply) {
  PeerScript script = Offering({"AUTH XOAUTH2"});
  if (finalReply.starts_with("235")) {
    script["AUTH"] = {Say(finalReply)};
  } else {
    script["AUTH"] = {Say("334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIn0=")};
    script["AUTH-DATA"] = {Say(finalReply)};
  }
  return script;
}

// Offers these AUTH mechanisms; an AUTH that carries its first response on its line
// is asked for one more and then accepted.
PeerScript WithAuth(std::string_view mechanisms) {
  PeerScript script = Offering({"AUTH " + std::string(mechanisms)});
  script["AUTH"] = {Say("334 UGFzc3dvcmQ6")};
  script["AUTH-DATA"] = {Say("235 2.7.0 Authentication successful")};
  return script;
}

PeerScript InData(PeerAction action) {
  PeerScript script = Willing();
  script["DATA"] = {std::move(action)};
  return script;
}

// "550" and lines of 80 characters, numbered from 1: a policy text that never ends.
std::string LongRefusal(int lines) {
  std::string reply;
  for (int n = 1; n <= lines; ++n) {
    std::string line =
        (n < lines ? "550-5.7.1 line " : "550 5.7.1 line ") + std::to_string(n) + " ";
    line.resize(80, 'x');
    reply += line + (n < lines ? "\r\n" : "");
  }
  return reply;
}

// Willing servers that refuse the sender; one refusal carries bytes that would drive a
// terminal (escape sequences, a bidirectional override, a C1 control in UTF-8).
void AddRefusingPeers(std::vector<HostileServer>& servers) {
  servers.push_back({"refuses_mail(451)", "answers MAIL with a temporary refusal",
                     AfterHello(Say("451 4.3.0 try again later"))});
  servers.push_back({"refuses_mail(terminal_controls)",
                     "answers MAIL with a refusal holding terminal controls",
                     AfterHello(Say("550 5.7.1 \x1b]0;owned\x07 go \xe2\x80\xae"
                                    "away\xc3\x82\xc2\x9b"))});
  servers.push_back({"refuses_mail(700_lines)",
                     "answers MAIL with a refusal of 700 lines, 57 KB in all",
                     AfterHello(Say(LongRefusal(700)))});
}

// Servers that fault STARTTLS, or offer login mechanisms the client must choose among.
void AddSecureSessionPeers(std::vector<HostileServer>& servers) {
  servers.push_back({"starttls(refused)", "offers STARTTLS, then refuses it",
                     WithStartTls(Say("454 4.7.0 TLS not available due to temporary reason"))});
  servers.push_back({"starttls(injected_reply)",
                     "answers STARTTLS with 220 and, in the same write, a reply nobody asked for",
                     WithStartTls(Holding(SayInPieces(
                         {"220 2.0.0 Ready to start TLS\r\n250 2.1.0 injected\r\n"})))});
  servers.push_back({"starttls(silence)", "says 220 to STARTTLS and never speaks TLS",
                     WithStartTls(Holding(Say("220 2.0.0 Ready to start TLS")))});
  servers.push_back({"xoauth2(accepted)", "offers only XOAUTH2 and accepts the token",
                     WithXOAuth2("235 2.7.0 Accepted")});
  servers.push_back({"xoauth2(refused)", "offers only XOAUTH2 and refuses the token",
                     WithXOAuth2("535 5.7.8 Username and Password not accepted")});
  servers.push_back(
      {"auth(cram_md5_gssapi)", "offers only CRAM-MD5 and GSSAPI", WithAuth("CRAM-MD5 GSSAPI")});
  servers.push_back({"auth(login_plain)", "offers LOGIN and PLAIN", WithAuth("LOGIN PLAIN")});
  PeerScript noAuth = Offering({"8BITMIME"});
  noAuth["AUTH"] = {Say("250 2.0.0 Ok")};
  servers.push_back({"auth(none_answers_250)", "offers no AUTH and answers one with 250", noAuth});
}

// Servers whose replies at the end of the message are not a plain 250 to our ".".
// "early_250" answers 250 to the message's line "The end." before the "." has come, then
// 554 to the "."; a client that takes the 250 as the answer to its "." reports success.
// Every later "." is refused too, whether the client sent the first one or not.
void AddEndOfMessagePeers(std::vector<HostileServer>& servers) {
  PeerAction early = Say("354 go ahead");
  early.EarlyAtLine = "The end.";
  early.EarlyReply = "250 2.0.0 queued early\r\n";
  PeerScript earlyScript = InData(early);
  PeerAction refused = Say("554 5.7.1 message refused");
  refused.Always = true;
  earlyScript["."] = {refused};
  servers.push_back({"end_of_message(early_250)",
                     "answers 250 to the line \"The end.\" of the message, then 554 to every \".\"",
                     earlyScript});
  PeerScript pipelined = WithOffers(earlyScript, {"PIPELINING"});
  servers.push_back(
      {"end_of_message(early_250_pipelining)", "the same, offering PIPELINING", pipelined});
  PeerAction byeAndClose = Say("221 2.0.0 bye");
  byeAndClose.Close = true;
  PeerScript dot221 = Willing();
  dot221["."] = {byeAndClose};
  servers.push_back({"end_of_message(dot_221)", "answers the \".\" with 221 and closes", dot221});
  for (const char* quit : {"554 5.7.1 message refused", "421 4.3.2 shutting down"}) {
    PeerScript script = Willing();
    script["QUIT"] = {Say(quit)};
    servers.push_back({"end_of_message(quit_" + std::string(quit, 3) + ")",
                       "accepts the message and answers QUIT with " + std::string(quit, 3),
                       script});
  }
}

PeerAction SayAndClose(std::string_view reply) {
  PeerAction action = Say(reply);
  action.Close = true;
  return action;
}

// Servers that take the message in BDAT chunks (CHUNKING), most with PIPELINING, so
// that the envelope and a small message's chunk come in one write: one willing, one
// without PIPELINING, and refusals of the envelope or of the chunk, or the connection
// lost once the last chunk has come.
void AddChunkingPeers(std::vector<HostileServer>& servers) {
  const auto chunking = [](PeerScript script, bool pipelining = true) {
    script["GREETING"] = {Say("220 peer.test ESMTP")};
    return WithOffers(std::move(script), pipelining
                                             ? std::vector<std::string>{"PIPELINING", "CHUNKING"}
                                             : std::vector<std::string>{"CHUNKING"});
  };
  servers.push_back(
      {"chunking(polite)", "offers PIPELINING and CHUNKING and takes everything", chunking({})});
  servers.push_back({"chunking(without_pipelining)", "offers CHUNKING alone and takes everything",
                     chunking({}, false)});
  servers.push_back({"chunking(refuses_sender)", "refuses MAIL, then the chunk that came with it",
                     chunking({{"MAIL", {Say("550 5.7.1 sender blocked")}},
                               {"BDAT", {Say("503 5.5.1 no valid recipients")}}})});
  servers.push_back({"chunking(refuses_second_recipient)",
                     "takes the first RCPT and the chunk, refuses the second RCPT",
                     chunking({{"RCPT", {Say("250 ok"), Say("550 5.1.1 no such user")}}})});
  servers.push_back({"chunking(refuses_chunk)", "refuses the chunk with 554",
                     chunking({{"BDAT", {Say("554 5.6.0 message refused")}}})});
  servers.push_back({"chunking(defers_chunk)", "answers the chunk with 451",
                     chunking({{"BDAT", {Say("451 4.3.0 try again later")}}})});
  servers.push_back({"chunking(lost_after_last)",
                     "reads the last chunk, then closes without a reply",
                     chunking({{"BDAT", {HangUp()}}})});
  // Several mails in flight: faults at the second mail of a window.
  servers.push_back({"batch(chunking_lost_inside_window)",
                     "takes the first chunk, then closes at the second without a reply",
                     chunking({{"BDAT", {Say("250 2.0.0 queued"), HangUp()}}})});
  servers.push_back({"batch(chunking_421_at_second_mail)",
                     "answers the second MAIL with 421 and closes the connection",
                     chunking({{"MAIL", {Say("250 2.1.0 ok"), SayAndClose("421 4.3.2 bye")}}})});
  servers.push_back({"batch(chunking_refuses_second_chunk)", "refuses the second chunk with 554",
                     chunking({{"BDAT", {Say("250 2.0.0 queued"), Say("554 5.6.0 refused")}}})});
  servers.push_back({"batch(chunking_354_to_second_mail)",
                     "answers the second MAIL with 354, out of step",
                     chunking({{"MAIL", {Say("250 2.1.0 ok"), Say("354 go ahead")}}})});
  servers.push_back(
      {"batch(chunking_holds_refused_transaction)",
       "refuses the first RCPT and keeps that transaction: 503 to what follows, until RSET",
       chunking({{"MAIL", {Say("250 2.1.0 ok"), Say("503 5.5.1 nested MAIL command")}},
                 {"RCPT", {Say("550 5.1.1 no such user"), Say("503 5.5.1 need MAIL")}},
                 {"BDAT", {Say("554 5.5.1 no valid recipients"), Say("503 5.5.1 need RCPT")}}})});
}

// Willing servers, offering PIPELINING, whose replies fall out of step, or stop, in the
// middle of a batch of mails sent with the next envelope behind each ".".
void AddOutOfStepBatchPeers(std::vector<HostileServer>& servers) {
  // The first "." is answered only after the next envelope: its 250, 250 and 354 come
  // first and its own 554 last, so that the 250 read for the "." is the next MAIL's.
  PeerScript late = Offering({"PIPELINING"});
  late["."] = {Silence()};
  late["DATA"] = {Say("354 go ahead"),
                  SayInPieces({"354 go ahead\r\n554 5.7.1 message refused\r\n"})};
  servers.push_back({"batch(354_before_dot_reply)",
                     "answers the first \".\" after the next envelope: 250, 250, 354, then 554",
                     late});
  PeerAction closing = SayInPieces({"354 go ahead\r\n421 4.3.2 shutting down\r\n"});
  closing.Close = true;
  PeerScript shutsDown = Offering({"PIPELINING"});
  shutsDown["DATA"] = {Say("354 go ahead"), closing};
  servers.push_back({"batch(421_with_second_354)",
                     "sends 421 with its 354 to the second DATA, all in step, and closes",
                     shutsDown});
  PeerAction deaf = Say("250 2.0.0 queued");
  deaf.DeafToPipelined = true;
  deaf.Always = true;
  PeerScript dropsEnvelope = Offering({"PIPELINING"});
  dropsEnvelope["."] = {deaf};
  servers.push_back({"batch(drops_envelope_after_dot)",
                     "offers PIPELINING, but answers nothing sent in the write of a \".\"",
                     dropsEnvelope});
}

// Willing servers, offering PIPELINING, that end a connection in the middle of a batch of
// mails, each with one recipient; keywords count over all connections, so the mail tried
// again on a new connection finds the default answers. Last, one that quotes a password
// of an earlier connection.
void AddBatchPeers(std::vector<HostileServer>& servers) {
  PeerScript closesAtMail = Offering({"PIPELINING"});
  closesAtMail["MAIL"] = {Say("250 2.1.0 ok"), SayAndClose("421 4.7.0 closing, try again")};
  servers.push_back({"batch(421_at_second_mail)",
                     "answers the second MAIL with 421 and closes the connection", closesAtMail});
  PeerScript closesAtDot = Offering({"PIPELINING"});
  closesAtDot["."] = {Say("250 2.0.0 queued"), SayAndClose("421 4.4.2 closing, try again")};
  servers.push_back({"batch(421_after_second_dot)",
                     "answers the second message's \".\" with 421 and closes the connection",
                     closesAtDot});
  PeerScript oneMailEach = Offering({"PIPELINING"});
  oneMailEach["MAIL"] = {Say("250 2.1.0 ok"),
                         Say("452 4.5.3 too many messages on this connection")};
  oneMailEach["RCPT"] = {Say("250 2.1.5 ok"), Say("503 5.5.1 no sender")};
  oneMailEach["DATA"] = {Say("354 go ahead"), Say("503 5.5.1 no recipient")};
  servers.push_back({"batch(452_after_one_mail)",
                     "takes one message per connection and answers the next MAIL with 452",
                     oneMailEach});
  // Any login is taken; the second MAIL, on whichever connection, quotes the password
  // "Pw0rd-XyZ" and its base64 as an earlier login sent them.
  PeerScript echoesEarlier = Willing();
  echoesEarlier["MAIL"] = {Say("250 2.1.0 ok"),
                           Say("550 5.7.1 not after dXNlcg== UHcwcmQtWHla Pw0rd-XyZ")};
  servers.push_back({"batch(second_mail_echoes_password)",
                     "answers the second MAIL quoting the first login's password", echoesEarlier});
  PeerScript closesAfterDot = Offering({"PIPELINING"});
  closesAfterDot["."] = {Say("250 2.0.0 queued"), HangUp()};
  servers.push_back({"batch(closes_after_second_dot)",
                     "closes the connection at the second message's \".\" without a word",
                     closesAfterDot});
  AddOutOfStepBatchPeers(servers);
}

// Servers that quote the credentials they got in a refusal, for the login "user" and the
// password "Pw0rd-XyZ" (base64 "UHcwcmQtWHla"; AUTH PLAIN "AHVzZXIAUHcwcmQtWHla").
void AddEchoingPeers(std::vector<HostileServer>& servers) {
  const auto atPassword = [](std::string_view refusal) {
    PeerScript script = WithAuth("LOGIN");
    script["AUTH"] = {Say("334 VXNlcm5hbWU6")};
    script["AUTH-DATA"] = {Say("334 UGFzc3dvcmQ6"), Say(refusal)};
    return script;
  };
  servers.push_back({"echoes_credentials(password_base64)",
                     "refuses the password, quoting its base64",
                     atPassword("535 5.7.8 Authentication failed for input 'UHcwcmQtWHla'")});
  servers.push_back({"echoes_credentials(out_of_step)",
                     "takes the password line for a command and quotes it",
                     atPassword("500 5.5.2 Error: command not recognized: UHcwcmQtWHla")});
  servers.push_back({"echoes_credentials(clear_password)",
                     "refuses the password, quoting it decoded",
                     atPassword("535 5.7.8 wrong password Pw0rd-XyZ")});
  PeerScript plain = WithAuth("PLAIN");
  plain["AUTH"] = {Say("501 5.5.2 cannot decode 'AHVzZXIAUHcwcmQtWHla'")};
  servers.push_back({"echoes_credentials(plain_response)",
                     "refuses AUTH PLAIN, quoting its initial response", plain});
}

// Servers that take the login (as "user" with "Pw0rd-XyZ") and quote every form of it in a
// later reply: the login's and the password's base64, the AUTH PLAIN response and the
// password itself. "..._quit" accepts the message and refuses QUIT, which takes the
// acceptance back; "..._accepted" quotes them in its 250 to the ".", a mail that is sent.
void AddPeersEchoingAfterLogin(std::vector<HostileServer>& servers) {
  const std::string quoted = " you said: dXNlcg== UHcwcmQtWHla AHVzZXIAUHcwcmQtWHla Pw0rd-XyZ";
  const struct {
    const char* Step;
    const char* Keyword;
    std::string Reply;
  } steps[] = {
      {"mail", "MAIL", "550 5.7.1" + quoted}, {"rcpt", "RCPT", "550 5.1.1" + quoted},
      {"data", "DATA", "554 5.5.1" + quoted}, {"dot", ".", "554 5.7.1" + quoted},
      {"quit", "QUIT", "554 5.7.1" + quoted}, {"accepted", ".", "250 2.0.0 queued," + quoted},
  };
  for (const auto& step : steps) {
    PeerScript script = Willing();
    script[step.Keyword] = {Say(step.Reply)};
    servers.push_back({"echoes_credentials(after_login_" + std::string(step.Step) + ")",
                       "takes the login, then quotes the credentials in its reply to " +
                           std::string(step.Keyword),
                       script});
  }
}

}  // namespace

std::vector<HostileServer> HostileServers() {
  struct Behaviour {
    const char* Name;
    const char* What;
    PeerAction Action;
    bool AlsoAfterHello;
  };
  const std::vector<Behaviour> behaviours = {
      {"silent", "accepts the connection and never says a word", Holding(Silence()), false},
      {"endless_line", "a reply line that never ends", EndlessLine(), true},
      {"reply_without_crlf", "a complete-looking reply whose line end never comes",
       ReplyWithoutLineEnd(), true},
      {"megabytes_of_reply", "continuation lines without a last line", MegabytesOfReply(), true},
      {"one_byte_a_second", "a reply that trickles in one byte a second", OneByteASecond(), true},
      {"binary_garbage", "random bytes that no reply code begins", BinaryGarbage(), false},
      {"close_mid_reply", "half of a multi-line reply, then the connection closed", CloseMidReply(),
       true},
      {"close_without_reply", "the connection closed without a word", HangUp(), true},
  };
  std::vector<HostileServer> servers;
  for (const Behaviour& behaviour : behaviours) {
    servers.push_back({behaviour.Name, behaviour.What, AtGreeting(behaviour.Action)});
  }
  for (const Behaviour& behaviour : behaviours) {
    if (behaviour.AlsoAfterHello) {
      servers.push_back({std::string("after_hello(") + behaviour.Name + ")",
                         std::string(behaviour.What) + ", in answer to MAIL",
                         AfterHello(behaviour.Action)});
    }
  }
  PeerAction takeSomeThenClose = Say("354 go ahead");
  takeSomeThenClose.CloseAfterContent = 64 * 1024;
  servers.push_back(
      {"close_mid_data", "takes the start of the message, then closes", InData(takeSomeThenClose)});
  servers.push_back({"stall_mid_data", "accepts DATA, then reads nothing more",
                     InData(Holding(Say("354 go ahead")))});
  servers.push_back({"polite", "a willing server that accepts everything", Willing()});
  // Slow, not broken: a person at a terminal is told what is awaited. The silence holds
  // only that connection: a client that gives up and comes again is served.
  servers.push_back({"slow(at_data)",
                     "a willing server that never answers DATA on the first "
                     "connection",
                     InData(Silence())});
  PeerScript slowGreeting = InData(Silence());
  slowGreeting["GREETING"] = {SayInPieces({"220 peer.test ESMTP\r\n"}, milliseconds(6500))};
  servers.push_back(
      {"slow(greeting)", "greets after 6.5 s of silence, then never answers DATA", slowGreeting});
  AddRefusingPeers(servers);
  AddSecureSessionPeers(servers);
  AddEndOfMessagePeers(servers);
  AddBatchPeers(servers);
  AddEchoingPeers(servers);
  AddPeersEchoingAfterLogin(servers);
  AddChunkingPeers(servers);
  return servers;
}

PeerScript WithOffers(PeerScript script, const std::vector<std::string>& extensions) {
  std::string reply = "250";
  reply += extensions.empty() ? " " : "-";
  reply += "peer.test";
  for (std::size_t index = 0; index < extensions.size(); ++index) {
    reply += index + 1 < extensions.size() ? "\r\n250-" : "\r\n250 ";
    reply += extensions[index];
  }
  script["EHLO"] = {Say(reply)};
  return script;
}

std::optional<HostileServer> FindHostileServer(std::string_view name) {
  std::vector<HostileServer> catalogue = HostileServers();
  const auto found =
      std::find_if(catalogue.begin(), catalogue.end(),
                   [name](const HostileServer& entry) { return entry.Name == name; });
  if (found == catalogue.end()) {
    return std::nullopt;
  }
  return std::move(*found);
}

}  // namespace dorvane::testing
