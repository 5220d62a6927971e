#pragma once
// The SMTP dialogue, one method per step, each giving the reply as a value, with the code
// the step expects stated where the command is sent. Every line we send goes through one
// door (Put), which traces it (never a credential), buffers it and adds it to the queue
// of commands awaiting replies; Flush hands the buffer to the server, and a command is
// flushed before its reply is awaited. Each reply answers the head of the queue, and one
// that cannot answer it (see ReplyFit) is marked out of step. No command goes out while
// the server has already said something: a reply belongs to the command it follows, and
// one that came before its command answers nothing of ours (a 421 excepted, which a
// server may send at any time before it closes). The session keeps what it learns of
// the server: the extensions of its latest EHLO, our end's address, why a connect failed.

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "base/ByteSink.h"
#include "base/Bytes.h"
#include "base/LineEndWriter.h"
#include "platform/TlsStream.h"
#include "smtp/ChunkWriter.h"
#include "smtp/Reply.h"
#include "smtp/ServerAddress.h"
#include "smtp/ServerExtensions.h"
#include "smtp/SessionSettings.h"
#include "smtp/SmtpTransport.h"
#include "smtp/Trace.h"

namespace dorvane {

// What became of a TLS handshake; the session goes on over TLS when it succeeded.
struct TlsHandshake {
  platform::TlsFacts Facts;
  platform::TlsFailureKind Failure = platform::TlsFailureKind::kNone;
  Bytes Reason;  // in plain words, when it failed
  bool Succeeded() const { return Failure == platform::TlsFailureKind::kNone; }
};

class SmtpSession {
 public:
  using Duration = SessionSettings::Duration;

  SmtpSession(const SessionSettings& settings, const Trace& trace);

  // TCP to the server; ConnectFailure() tells why it failed.
  platform::ConnectOutcome Connect(const ServerAddress& server);
  // Works over a stream that is already open (an in-memory one in tests).
  void Open(SmtpTransport::StreamPtr stream);
  // The system's words for a failed connect; empty after a successful one.
  const Bytes& ConnectFailure() const { return ConnectFailure_; }
  // Through a proxy, what became of the latest Connect's part with it; none without one.
  const std::optional<platform::SocksOutcome>& ProxyOutcome() const { return ProxyOutcome_; }
  // Our end of the connection as an address literal, for greeting without a host name.
  const Bytes& LocalAddressLiteral() const { return LocalAddress_; }
  // What the server offered in its latest EHLO reply over the current stream.
  const ServerExtensions& Extensions() const { return Extensions_; }

  Reply Greeting();  // 220
  // EHLO with our name, keeping the extensions; HELO when EHLO is refused outright (5xx).
  Reply Hello();
  Reply StartTls();  // "STARTTLS": 220
  // TLS at once over the open connection, for TLS from the first byte; whatever was
  // received before it and the extensions are forgotten.
  TlsHandshake Secure(const platform::TlsOptions& options);
  // After a 220 to StartTls: the TLS handshake, then EHLO again over TLS, since what the
  // server offered in clear no longer counts (RFC 3207). Bytes that came after the 220
  // and before the handshake fail it: only someone on the way has a reason to put a
  // reply there, to be read as the server's once TLS runs.
  struct TlsUpgrade {
    bool Injected = false;  // such bytes came; no handshake was tried
    TlsHandshake Handshake;
    Reply Hello;  // the reply to EHLO (or HELO) over TLS, after a good handshake
  };
  TlsUpgrade UpgradeToTls(const platform::TlsOptions& options);
  Reply AuthLogin();  // "AUTH LOGIN": 3xx
  // The base64 of the login or of the password, in the order the server's prompts ask
  // for them: expect is 3 for the first answer, 2 for the last.
  Reply AuthLoginUser(std::string_view login, int expect = 3);
  Reply AuthLoginPassword(std::string_view password, int expect = 2);
  // "AUTH PLAIN" with the credentials as its initial response: 2xx.
  Reply AuthPlain(std::string_view login, std::string_view password);
  // "AUTH XOAUTH2" with the login and the access token as its initial response: 2xx, or
  // a 334 error challenge when the token is refused.
  Reply AuthXoauth2(std::string_view login, std::string_view token);
  // The empty line that answers an error challenge; the server's final reply follows.
  Reply EndChallenge();
  // "MAIL FROM:<...>" and the parameters (see FormatMailParameters): 2xx
  Reply Mail(std::string_view mailbox, std::string_view parameters = {});
  // "RCPT TO:<...>" and the parameters (see FormatRcptParameters): 2xx
  Reply Rcpt(std::string_view mailbox, std::string_view parameters = {});
  Reply Data();   // 3xx
  Reply Reset();  // "RSET": 250, ends a refused transaction
  Reply Noop();   // "NOOP": 250, asks whether the replies are in step
  // How the message's bytes travel.
  enum class MessageForm {
    // After DATA: every line end as CR LF, a "." that starts a line doubled, so that no
    // line of the message can end it before EndData's "." (which gets a line of its own).
    kDotStuffed,
    // As they are, for a transfer that counts the bytes instead of looking for the end
    // line (BDAT chunks).
    kAsTheyAre,
  };
  // Where the message goes once the server has taken its start (an accepted Data).
  ByteSink& Message(MessageForm form = MessageForm::kDotStuffed);
  // The final ".": only 250 accepts the message. Every byte of the message is handed to
  // the server first, so that a reply that came before the "." is seen as early. With
  // quitAlongside and a pipelining server, QUIT shares the "."'s write (see Quit).
  Reply EndData(bool quitAlongside);
  // Whether the latest EndData (or EndDataThenGroup) handed its "." to the server.
  bool DotWentOut() const { return DotSent_; }
  // What the server said unasked, when it has said something before the command named:
  // a 421, or an early reply (kEarly) that answers nothing of ours. Kept as Last().
  std::optional<Reply> Unasked(std::string_view before);
  // QUIT (unless EndData sent it already) and its reply, awaited briefly and kept out of
  // Last(); none when the connection is closed, or when the latest reply timed out,
  // since the server is not answering.
  std::optional<Reply> Quit();

  // Whether the server takes a group of commands in one write.
  bool Pipelining() const { return Extensions_.Has("PIPELINING"); }
  // One command of a pipelined group: its line, the code it expects, its wait.
  struct GroupCommand {
    Bytes Line;
    int Expect;
    Duration Wait;
  };
  // Sends the commands in one write, then reads one reply per command, in order; the
  // reading stops at the first reply that did not come. The first unexpected reply is
  // the dialogue's latest (Last()), since it decides the outcome. When the server had
  // spoken before the group, nothing is sent and the one reply is that early one.
  std::vector<Reply> SendGroup(const std::vector<GroupCommand>& commands);
  // The final "." with the next message's group in the same write, for a server that
  // pipelines: one round trip per message. Gives the reply to the "."; the group's
  // replies stay to be read by ReadGroup. A reply of kEarly means nothing was sent.
  Reply EndDataThenGroup(const std::vector<GroupCommand>& next);
  // The replies to a group already sent, as SendGroup reads them.
  std::vector<Reply> ReadGroup(const std::vector<GroupCommand>& commands);
  // Puts the commands in the buffer, to go out with what follows them in one write;
  // ReadGroup reads their replies. False, and nothing put, when the server has spoken
  // before them (Last() holds what it said).
  bool QueueGroup(const std::vector<GroupCommand>& commands);
  // Puts the commands in the buffer behind commands still awaiting replies, for several
  // messages in flight: bytes that have come are the replies to those, read in order by
  // ReadGroup, not early words.
  void QueueBehind(const std::vector<GroupCommand>& commands);

  // Whether the server takes a message in BDAT chunks instead of after DATA.
  bool Chunking() const { return Extensions_.Has("CHUNKING"); }
  // Where a message of size bytes goes as BDAT chunks of at most chunkSize bytes, each
  // after its "BDAT <n>" line (see ChunkWriter). With markLast the last chunk ends the
  // message ("LAST"); else LastChunk ends it, once the replies so far allow. Between
  // chunks, the replies that have come are read (all of them, without PIPELINING), and a
  // refused chunk stops the message: no later chunk may go (RFC 3030). Nothing goes
  // when the server has spoken unasked before the first chunk.
  ChunkWriter& Chunks(std::uint64_t size, std::uint64_t chunkSize, bool markLast);
  // Hands the chunks to the server; with quitAlongside and a pipelining server, QUIT
  // goes in the same write (see Quit). Whether they went out: after a last chunk that
  // went, the server may have taken the message even when its reply is lost.
  bool EndChunks(bool quitAlongside);
  // The replies to the chunks, in order, those read between chunks first; the reading
  // stops at the first that did not come. Replies to commands queued before the chunks
  // are read first, by ReadGroup. The first unexpected reply, else the last, becomes
  // Last(). A message stopped by what the server said before it gives that one reply.
  std::vector<Reply> ChunkReplies();
  // "BDAT 0 LAST", which ends a message sent without markLast, and its reply; QUIT
  // alongside as in EndChunks.
  Reply LastChunk(bool quitAlongside);
  // Whether the latest chunk that ends a message (LAST) was handed to the server.
  bool LastChunkWentOut() const { return LastChunkSent_; }

  static Bytes MailLine(std::string_view mailbox, std::string_view parameters = {});
  static Bytes RcptLine(std::string_view mailbox, std::string_view parameters = {});
  void Close();
  bool IsOpen() const { return Transport_.IsOpen(); }
  // Open, with no command awaiting a reply, nothing received unasked and the other end
  // still there: a connection that can carry the next command.
  bool Idle();
  // The watcher of every wait for a reply (see SmtpTransport::Watch).
  void Watch(WaitWatcher* watcher) { Transport_.Watch(watcher); }

  // The latest reply of the dialogue (QUIT's excepted), none before the first: the one
  // owner of the server's text.
  const std::optional<Reply>& Last() const { return Last_; }

  // The name we greet with: DORVANE_EHLO's when set, else the computer's name, or our
  // address literal when the computer has no usable name (see GreetingNameFor).
  Bytes GreetingName() const;

  // A command and its reply. expect is a class (2: any 2xx) or an exact code (220).
  Reply Command(int expect, std::string_view line, Duration wait);
  // A command carrying credentials: the trace shows shown in its place.
  Reply SecretCommand(int expect, std::string_view line, Duration wait,
                      std::string_view shown = "(credentials)");
  // Hands every buffered byte to the server; false once a send has failed.
  bool Flush() { return Transport_.Flush(); }
  // One reply, for a command already sent and flushed (or the greeting); awaited names
  // it for the watcher of the wait.
  Reply ReadReply(int expect, Duration wait, std::string_view awaited = "the server's reply");
  // Whether the server has sent bytes that no command asked for; a pipelined group
  // asks once before it is sent, then reads one reply per command.
  bool InputWaiting();

 private:
  // The door: every line we send is traced (as shown), buffered and queued here.
  void Put(std::string_view line, std::string_view shown, ReplyFit fit);
  Reply Exchange(int expect, std::string_view line, std::string_view shown, ReplyFit fit,
                 Duration wait);
  // Whether the server spoke before a command; if so what it said is read (within
  // wait) and kept: a 421 as a reply, anything else as an early one (kEarly).
  bool SpokeEarly(std::string_view shown, Duration wait);
  // Reads the reply to the command at the head of the queue and marks whether it can
  // answer that command (InStep) and is the one the command expects (Expected).
  Reply ReadReplyAndCheckFit(int expect, Duration wait, std::string_view awaited);
  Reply Keep(Reply reply);
  // The dot-stuffed message ended on a line end (the stream then takes the next one) and
  // handed to the server whole.
  void EndMessage();
  // ChunkWriter's start of a chunk: the replies due so far, then the BDAT line.
  bool StartChunk(std::uint64_t size, bool last);
  // Reads the reply to the oldest chunk sent.
  const Reply& ReadChunkReply();
  void QuitAlongside(bool quitAlongside);
  // The line that ends a message (the final "." or "BDAT 0 LAST"), with the commands that
  // share its write, and the reply to it; sent tells whether the line was handed over.
  Reply EndWith(std::string_view line, const std::vector<GroupCommand>& next, bool quitAlongside,
                bool& sent);

  const SessionSettings& Settings_;
  Trace Trace_;
  SmtpTransport Transport_;
  LineEndWriter DataStream_{Transport_, LeadingDots::kDoubled};  // the message after DATA
  ChunkWriter Chunks_{Transport_,
                      [this](std::uint64_t size, bool last) { return StartChunk(size, last); }};
  std::size_t ChunksDue_ = 0;           // chunks sent whose replies have not been read
  std::vector<Reply> ChunkReplies_;     // the replies to this message's chunks read so far
  std::optional<Reply> ChunksStopped_;  // what stopped the message before its end
  bool LastPut_ = false;                // the chunk that ends the message is in the buffer
  bool LastChunkSent_ = false;
  ServerExtensions Extensions_;
  Bytes LocalAddress_;
  Bytes ConnectFailure_;
  std::optional<platform::SocksOutcome> ProxyOutcome_;
  std::optional<Reply> Last_;
  std::deque<ReplyFit> Awaiting_;  // the commands sent whose replies have not been read
  bool QuitSent_ = false;
  bool DotSent_ = false;
};

// A fully qualified host name greets as it is; anything else (no dot, as "laptop", or
// characters a server refuses) greets as our end's address literal.
Bytes GreetingNameFor(std::string_view hostName, std::string_view localAddressLiteral);

}  // namespace dorvane
