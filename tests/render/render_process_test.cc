// SPDX-License-Identifier: GPL-2.0-or-later
// The render process and what the tool takes from it: messages checked field
// by field, pages byte-identical to the add-on's in this process, and a
// process that dies, stalls or lies ended and said so.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/common/addon_session.h"
#include "cli/render/protocol.h"
#include "cli/render/render_process.h"
#include "host/location.h"
#include "vfs/page_name.h"

namespace pdffolder {
namespace cli {
namespace render {
namespace {

using std::chrono::milliseconds;

// Fields are read back in the order they were written. The 41 and -3 show that unsigned and signed
// values both survive, and End() holds once the last field, an empty text, has been taken.
TEST(ProtocolTest, AMessageReadsBackFieldByField) {
  const std::string message =
      Writer(Kind::kPage, 7).Text("/a/b.pdf").U32(41).I64(-3).Text("").Done();
  Reader in(message.data(), message.size());
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(Kind::kPage, in.kind());
  EXPECT_EQ(7u, in.id());
  EXPECT_EQ("/a/b.pdf", in.Text());
  EXPECT_EQ(41u, in.U32());
  EXPECT_EQ(-3, in.I64());
  EXPECT_EQ("", in.Text());
  EXPECT_TRUE(in.End());
}

TEST(ProtocolTest, RefusesWhatIsNotAWholeMessage) {
  // Every bad message below is this one with a single thing changed, or a fresh one from Writer,
  // so each case fails for the reason it names and not for a second defect.
  const std::string good = Writer(Kind::kList, 1).Text("x.pdf").Done();
  auto with = [&](size_t at, char byte) {
    std::string bad = good;
    bad[at] = byte;
    return bad;
  };
  // The offsets point into the encoded form: 0, 4 and 6 fall in the header, while 16 is where the
  // payload starts, with the length of its first text. Setting that byte to 100 claims far more
  // than the five bytes of "x.pdf". The text with a NUL needs its explicit length of 3, or the
  // string would stop at "a".
  struct Case {
    const char* what;
    std::string bytes;
    bool header_ok;  // the header passes, the payload does not
  } cases[] = {
      {"short of a header", good.substr(0, 15), false},
      {"another magic", with(0, 'X'), false},
      {"another version", with(4, 9), false},
      {"an unknown kind", with(6, 99), false},
      {"a length that is not the datagram's", good + "z", false},
      {"a text longer than the message", with(16, 100), true},
      {"a text with a NUL", Writer(Kind::kList, 1).Text(std::string("a\0b", 3)).Done(), true},
      {"bytes left over", Writer(Kind::kList, 1).Text("x").U32(1).Done(), true},
  };
  for (const Case& c : cases) {
    Reader in(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(c.header_ok, in.ok()) << c.what;
    // Reading goes on even after a refused header, and its result is ignored: a Reader that has
    // failed must stay failed, so End() is the one check a caller needs at the end. With bytes
    // left over, Text() succeeds and the unread U32 alone makes End() false.
    in.Text();
    EXPECT_FALSE(in.End()) << c.what;
  }
}

TEST(ProtocolTest, ADescriptorTravelsWithItsMessageAndASecondIsRefused) {
  int ends[2];
  // SOCK_SEQPACKET keeps message boundaries, so one Receive() takes exactly what one Send() wrote,
  // and a closed peer can be told from a message.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends));
  const std::string message = Writer(Kind::kForget, 2).Text("f").Done();
  ASSERT_TRUE(Send(ends[0], message, STDIN_FILENO));
  std::string got;
  int fd = -1;
  ASSERT_EQ(1, Receive(ends[1], &got, &fd));
  EXPECT_EQ(message, got);
  ASSERT_GE(fd, 0);
  // What arrived is a new descriptor for the same open file, owned by the receiver. Closing it
  // leaves standard input open, and frees its number for the count that follows.
  close(fd);

  // Two descriptors in one message: refused, and neither is left open.
  const int before = fcntl(ends[1], F_DUPFD, 0);
  // F_DUPFD from 0 hands out the lowest free number, and closing it at once makes it free again.
  // If Receive() leaked a descriptor, it would take that number: with 5 free before, the second
  // probe would get 6 or higher instead of 5.
  close(before);
  // The message is built by hand because Send() takes a single descriptor. Its bytes are the same
  // well-formed ones that passed above, so only the second descriptor can be the cause of the
  // refusal.
  msghdr header{};
  iovec io{const_cast<char*>(message.data()), message.size()};
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  // The buffer is read and written through cmsghdr pointers, hence the alignment. CMSG_SPACE
  // counts the padding after the data and sizes the buffer; CMSG_LEN, used for cmsg_len below,
  // leaves that padding out.
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof(control);
  cmsghdr* item = CMSG_FIRSTHDR(&header);
  item->cmsg_level = SOL_SOCKET;
  item->cmsg_type = SCM_RIGHTS;
  item->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int two[2] = {STDIN_FILENO, STDOUT_FILENO};
  std::memcpy(CMSG_DATA(item), two, sizeof(two));
  ASSERT_EQ(static_cast<ssize_t>(message.size()), sendmsg(ends[0], &header, 0));
  EXPECT_EQ(-1, Receive(ends[1], &got, &fd));
  // fd still held the number closed earlier, so this also shows that Receive() resets it on a
  // refusal: a caller that closes whatever is left there would otherwise close a stranger's
  // descriptor.
  EXPECT_EQ(-1, fd);
  const int after = fcntl(ends[1], F_DUPFD, 0);
  EXPECT_EQ(before, after) << "a refused descriptor stayed open";
  close(after);

  close(ends[0]);
  // Zero means the other end has closed, as distinct from 1 for a message and -1 for a refused
  // one.
  EXPECT_EQ(0, Receive(ends[1], &got, &fd));
  close(ends[1]);
}

// One message as the render process reported it through the callback given to Start(), kept so
// that tests can check its text and reason separately.
struct Said {
  int32_t level;
  std::string text, reason;
};

// Each test gets a render process of its own, running the real tool and add-on, and said_ gathers
// what it reports, in order of arrival.
class RenderProcessTest : public testing::Test {
 protected:
  // A test may call this again for a fresh process once it has ended the first: the assignment
  // destroys the old RenderProcess. Files served to the old one must then be served anew, while
  // said_ keeps its earlier entries.
  void SetUp() override {
    std::string error;
    process_ = RenderProcess::Start(
        PDFFOLDER_TOOL, PDFFOLDER_ADDON,
        [this](int32_t level, const std::string& text, const std::string& reason) {
          said_.push_back({level, text, reason});
        },
        &error);
    ASSERT_NE(nullptr, process_) << error;
  }

  // Serves the fixture name under location.
  void ServeFixture(const std::string& name, const std::string& location) {
    const std::string path = std::string(PDFFOLDER_TESTDATA) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    struct stat status {};
    ASSERT_EQ(0, fstat(fd, &status));
    // The status goes along with the descriptor, so it must come from fstat on that same
    // descriptor. The caller keeps ownership of fd and closes it after Serve(); later requests do
    // not depend on it.
    ASSERT_TRUE(process_->Serve(location, name, fd, status));
    close(fd);
  }

  std::unique_ptr<RenderProcess> process_;
  std::vector<Said> said_;
};

TEST_F(RenderProcessTest, PagesAreTheAddonsOwnByteForByte) {
  // The location needs no file behind it: the process reads the descriptor.
  ServeFixture("pages-3.pdf", "/nowhere/book.pdf");
  int64_t pages = 0, time = 0;
  ASSERT_EQ(Outcome::kDone,
            process_->List("/nowhere/book.pdf", milliseconds(30000), &pages, &time));
  EXPECT_EQ(3, pages);

  std::unique_ptr<Session> here = Session::Start(PDFFOLDER_ADDON);
  ASSERT_NE(nullptr, here);
  const std::string path = std::string(PDFFOLDER_TESTDATA) + "/pages-3.pdf";
  struct stat status {};
  ASSERT_EQ(0, stat(path.c_str(), &status));
  // The time is the fixture's modification time in whole seconds, taken from the status that was
  // served, since nothing exists at /nowhere/book.pdf to ask.
  EXPECT_EQ(static_cast<int64_t>(status.st_mtime), time);
  for (uint32_t index = 0; index < 3; ++index) {
    std::string bytes;
    ASSERT_EQ(Outcome::kDone,
              process_->Page("/nowhere/book.pdf", index, milliseconds(30000), &bytes));
    int64_t size = 0;
    ASSERT_EQ(Outcome::kDone,
              process_->Size("/nowhere/book.pdf", index, milliseconds(30000), &size));
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), size);

    // The add-on loaded in this process was served nothing, so it opens the fixture by its real
    // path. Page entries are named from 1 while requests count from 0, hence index + 1.
    void* handle = here->vfs().Open(host::MakeLocation(path, PageEntryName(index + 1)));
    ASSERT_NE(nullptr, handle);
    std::string expected(static_cast<size_t>(here->vfs().GetLength(handle)), '\0');
    ASSERT_EQ(static_cast<int64_t>(expected.size()),
              here->vfs().Read(handle, &expected[0], static_cast<int64_t>(expected.size())));
    here->vfs().Close(handle);
    EXPECT_TRUE(bytes == expected) << "page " << index + 1;
  }
  EXPECT_TRUE(said_.empty());
  // One listing, three pages and three sizes make seven: each request counts once, however many
  // messages its answer took.
  EXPECT_EQ(7u, process_->answered());
}

TEST_F(RenderProcessTest, FailuresComeWithTheAddonsTextAndTheToolsReason) {
  ServeFixture("zero-width.pdf", "/x/zero.pdf");
  std::string bytes;
  // The request asks for index 0 and the message speaks of page 1. A refusal is an answer like any
  // other: the process stays alive, as checked below, and goes on serving.
  EXPECT_EQ(Outcome::kRefused, process_->Page("/x/zero.pdf", 0, milliseconds(30000), &bytes));
  ASSERT_EQ(1u, said_.size());
  EXPECT_EQ(3, said_[0].level);
  EXPECT_EQ("Page 1 of \"/x/zero.pdf\" did not render", said_[0].text);
  EXPECT_NE(std::string::npos, said_[0].reason.find("empty")) << said_[0].reason;

  // A location nobody served is the local file system's, which has none.
  int64_t pages = 0, time = 0;
  EXPECT_EQ(Outcome::kRefused,
            process_->List("/no/such/file.pdf", milliseconds(30000), &pages, &time));
  EXPECT_EQ("Failed to open \"/no/such/file.pdf\"", said_.back().text);
  EXPECT_TRUE(process_->alive());

  // Forgotten, the file is no longer there for the process.
  ServeFixture("pages-3.pdf", "/x/gone.pdf");
  process_->Forget("/x/gone.pdf");
  // With the served entry gone, the location falls back to the local file system, where this
  // relies on there being no /x/gone.pdf.
  EXPECT_EQ(Outcome::kRefused, process_->List("/x/gone.pdf", milliseconds(30000), &pages, &time));
}

TEST_F(RenderProcessTest, AProcessThatDiesOrStallsIsEndedAndSaysHow) {
  ServeFixture("pages-3.pdf", "/x/b.pdf");
  int64_t pages = 0, time = 0;
  ASSERT_EQ(Outcome::kDone, process_->List("/x/b.pdf", milliseconds(30000), &pages, &time));

  // Stopped: it cannot answer in time, and is killed at the deadline.
  kill(process_->pid(), SIGSTOP);
  std::string bytes;
  // A stopped process takes no action on a SIGTERM until it is continued, but SIGKILL ends it all
  // the same, which is why Ending() names signal 9.
  EXPECT_EQ(Outcome::kDeadline, process_->Page("/x/b.pdf", 0, milliseconds(200), &bytes));
  EXPECT_FALSE(process_->alive());
  EXPECT_EQ("was killed by signal 9 (Killed)", process_->Ending());
  // A RenderProcess does not restart itself: once dead, it answers further requests with kCrashed,
  // and the caller has to start another.
  EXPECT_EQ(Outcome::kCrashed, process_->Page("/x/b.pdf", 0, milliseconds(200), &bytes));

  // A crash in the middle of a render.
  SetUp();
  ServeFixture("pages-3.pdf", "/x/b.pdf");
  // The thread gets a copy of the pid, so that it never touches process_ while this thread is
  // using it.
  const pid_t pid = process_->pid();
  std::thread crash([pid] {
    std::this_thread::sleep_for(milliseconds(20));
    kill(pid, SIGILL);  // a crash that no sanitizer catches
  });
  const Outcome outcome = process_->Page("/x/b.pdf", 0, milliseconds(30000), &bytes);
  // Joined before the outcome is looked at, so that the signal has been sent by the time the
  // second branch asks for another page.
  crash.join();
  if (outcome == Outcome::kCrashed) {
    EXPECT_EQ(0u, process_->Ending().find("was killed by signal 4")) << process_->Ending();
  } else {
    // The page was quicker than the signal: the next ask meets the crash.
    EXPECT_EQ(Outcome::kDone, outcome);
    EXPECT_EQ(Outcome::kCrashed, process_->Page("/x/b.pdf", 1, milliseconds(30000), &bytes));
  }
  EXPECT_FALSE(process_->alive());
}

TEST_F(RenderProcessTest, PagesTravelInChunksWhereAFileSizeLimitRefusesMemfds) {
  ServeFixture("pages-3.pdf", "/x/b.pdf");
  std::string by_memfd;
  ASSERT_EQ(Outcome::kDone, process_->Page("/x/b.pdf", 1, milliseconds(30000), &by_memfd));

  struct rlimit before {};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  struct rlimit small = before;
  // Only the soft limit is lowered, so the old value can be put back without privilege.
  small.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which kills by default. Ignored, the write fails with an
  // error instead, and an ignored signal stays ignored across exec, so the render process started
  // below inherits this too.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  std::string error;
  std::unique_ptr<RenderProcess> limited =
      RenderProcess::Start(PDFFOLDER_TOOL, PDFFOLDER_ADDON, nullptr, &error);
  // The child took the limit with it when it started, so this process can have its own back at
  // once, before an assertion could return early and leave it limited.
  setrlimit(RLIMIT_FSIZE, &before);
  ASSERT_NE(nullptr, limited) << error;
  const std::string path = std::string(PDFFOLDER_TESTDATA) + "/pages-3.pdf";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  ASSERT_EQ(0, fstat(fd, &status));
  ASSERT_TRUE(limited->Serve("/x/b.pdf", "pages-3.pdf", fd, status));
  close(fd);
  std::string by_chunks;
  ASSERT_EQ(Outcome::kDone, limited->Page("/x/b.pdf", 1, milliseconds(30000), &by_chunks));
  // The page has to be larger than the limit, or it would have fitted into a memfd of 4096 bytes
  // and the comparison would prove nothing about chunks.
  EXPECT_GT(by_chunks.size(), 4096u);
  EXPECT_TRUE(by_chunks == by_memfd);
}

// A render process that a hostile PDF took over answers what it likes: the
// tool takes none of it, and the process is ended.
TEST(RenderProcessPeerTest, AnAnswerThatIsNotTheOneAskedForEndsTheProcess) {
  const std::string peer = std::string(PDFFOLDER_SOURCE_DIR) + "/tests/render/hostile_peer";
  struct Case {
    const char* answer;
    bool page;  // asked for a page, else for the listing
    Outcome outcome;
  } cases[] = {
      {"another id", false, Outcome::kBroken},
      {"another magic", false, Outcome::kBroken},
      {"another version", false, Outcome::kBroken},
      {"an unknown kind", false, Outcome::kBroken},
      {"an answer to another question", false, Outcome::kBroken},
      {"a length that is not the datagram's", false, Outcome::kBroken},
      {"a short answer", false, Outcome::kBroken},
      {"a page count below -1", false, Outcome::kBroken},
      {"a descriptor with a listing", false, Outcome::kBroken},
      {"a message of a level out of range", false, Outcome::kBroken},
      {"a page shorter than it says", true, Outcome::kBroken},
      {"a page in a memfd it did not hand over", true, Outcome::kBroken},
      {"a page with a descriptor", true, Outcome::kBroken},
      {"a page of unknown whereabouts", true, Outcome::kBroken},
      {"a page of no bytes", true, Outcome::kBroken},
      {"a page too large", true, Outcome::kBroken},
      {"a chunk beyond the page", true, Outcome::kBroken},
      {"nothing", true, Outcome::kDeadline},
  };
  for (const Case& c : cases) {
    // The peer picks its answer from this variable, which it inherits when started, so it has to
    // be set before Start().
    setenv("HOSTILE_PEER", c.answer, 1);
    std::string error;
    std::unique_ptr<RenderProcess> process = RenderProcess::Start(peer, "unused", nullptr, &error);
    ASSERT_NE(nullptr, process) << c.answer << ": " << error;
    const pid_t pid = process->pid();
    std::string bytes;
    int64_t pages = 0, time = 0;
    const Outcome outcome = c.page ? process->Page("/x.pdf", 0, milliseconds(500), &bytes)
                                   : process->List("/x.pdf", milliseconds(500), &pages, &time);
    EXPECT_EQ(c.outcome, outcome) << c.answer;
    // Bytes must stay empty even where part of a page had come before the fault, so that a caller
    // never sees a partial page.
    EXPECT_TRUE(bytes.empty()) << c.answer;
    EXPECT_FALSE(process->alive()) << c.answer;
    EXPECT_EQ("was killed by signal 9 (Killed)", process->Ending()) << c.answer;
    // kill with signal 0 still succeeds on a zombie, so a failure shows that the process was
    // waited for and not merely killed.
    EXPECT_EQ(-1, kill(pid, 0)) << c.answer << ": not reaped";
  }
  unsetenv("HOSTILE_PEER");
}

// Start() returns null and explains itself in error, whether the program cannot be run, exits
// without greeting, or greets wrongly.
TEST(RenderProcessStartTest, AProgramThatIsNoRenderProcessIsRefused) {
  std::string error;
  // /bin/true exits at once without a greeting.
  EXPECT_EQ(nullptr, RenderProcess::Start("/bin/true", PDFFOLDER_ADDON, nullptr, &error));
  EXPECT_NE(std::string::npos, error.find("did not start")) << error;
  EXPECT_EQ(nullptr,
            RenderProcess::Start("/nonexistent/pdffolder", PDFFOLDER_ADDON, nullptr, &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/pdffolder")) << error;
  // The tool itself, with an add-on that does not load.
  EXPECT_EQ(nullptr,
            RenderProcess::Start(PDFFOLDER_TOOL, "/nonexistent/addon.so", nullptr, &error));
  // Page bytes are read only from shared memory, never from a file whose
  // reads could wait (one on this tool's own mount).
  setenv("HOSTILE_PEER", "a greeting with a file that is no memfd", 1);
  EXPECT_EQ(nullptr,
            RenderProcess::Start(std::string(PDFFOLDER_SOURCE_DIR) + "/tests/render/hostile_peer",
                                 "unused", nullptr, &error));
  // Cleared so that processes started by later tests do not inherit it.
  unsetenv("HOSTILE_PEER");
  EXPECT_NE(std::string::npos, error.find("did not start")) << error;
}

}  // namespace
}  // namespace render
}  // namespace cli
}  // namespace pdffolder
