// SPDX-License-Identifier: GPL-2.0-or-later
// The add-on's messages as the tool shows them: "FILE: reason", with the file
// named as the user typed it, whichever location text the add-on was given.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/common/addon_session.h"
#include "cli/common/output.h"
#include "cli/common/render_failure.h"
#include "store/page_raster.h"
#include "store/pdf_cache.h"

namespace pdffolder {
namespace cli {
namespace {

static_assert(kMaxPdfSize == PdfCache::kMaxFileSize,
              "the tool explains the add-on's limit on a PDF file's size");

// The hint for a password-protected file, which names it as one shell word
// (tests/cli/readme_test runs it).
std::string PasswordRoute(const std::string& word) {
  return "; to read it, decrypt it into a pipe, which in bash asks for the password without "
         "showing it (pages of a PDF read from a pipe are not kept on disk): (IFS= read -rsp "
         "'Password: ' pw </dev/tty; echo >&2; printf '%s\\n' \"$pw\") | qpdf --decrypt "
         "--password-file=- " +
         word + " - | pdffolder ls -";
}

TEST(MessagesTest, AddOnMessagesNameTheFileAsTyped) {
  const std::map<std::string, std::string> locations = {{"book.pdf", "book.pdf"},
                                                        {"./book.pdf", "book.pdf"},
                                                        {"-", "-"},
                                                        {"-x.pdf", "-x.pdf"},
                                                        {"my book's $1.pdf", "my book's $1.pdf"}};
  const struct {
    const char* text;
    std::string shown;
  } kCases[] = {
      {"\"book.pdf\": not a readable PDF", "book.pdf: not a readable PDF"},
      {"\"./book.pdf\": password protected",
       "book.pdf: password protected" + PasswordRoute("book.pdf")},
      {"\"-\": password protected", "-: password protected" + PasswordRoute("FILE.pdf")},
      {"\"-x.pdf\": password protected", "-x.pdf: password protected" + PasswordRoute("./-x.pdf")},
      {"\"my book's $1.pdf\": password protected",
       "my book's $1.pdf: password protected" + PasswordRoute("'my book'\\''s $1.pdf'")},
      {"Failed to open \"./book.pdf\"", "book.pdf: cannot be opened"},
      {"Refusing \"book.pdf\", size 300000000 bytes",
       "book.pdf: 300000000 bytes: the add-on reads PDF files of at most 256 MiB "
       "(268435456 bytes)"},
      {"Refusing \"-\", size 0 bytes", "-: is empty, not a PDF file"},
      {"Refusing \"book.pdf\", size -1 bytes", "book.pdf: its size cannot be read"},
      {"Read 10 of 20 bytes from \"book.pdf\"", "book.pdf: could read only 10 of 20 bytes"},
      {"Page 7 of \"./book.pdf\" did not render", "book.pdf: page 7 did not render"},
      {"Something new about \"book.pdf\"", "book.pdf: Something new about \"book.pdf\""},
      // Another file, or no file at all: as the add-on said it.
      {"\"other.pdf\": no pages", "\"other.pdf\": no pages"},
      {"out of memory", "out of memory"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.shown, ExplainAddonMessage(c.text, locations)) << c.text;
  }
}

// The reason of a failed page, found by the tool on the bytes the add-on
// was given; the failed attempt's duration tells a render that ran out of
// time, which is not rendered again to find out.
TEST(MessagesTest, TheToolFindsWhyAPageDidNotRender) {
  const std::string data = PDFFOLDER_TESTDATA;
  const struct {
    const char* file;
    std::chrono::milliseconds took;
    std::string reason;
  } kCases[] = {
    {"zero-width.pdf", std::chrono::milliseconds(0),
     "its page (crop box) is empty, 0 x 792 points"},
#if defined(PDFFOLDER_HAVE_SPLASH_CORE)
    {"jbig2-huge.pdf", std::chrono::milliseconds(0),
     "an image of 60000 x 60000 pixels, more than 100000000"},
    {"tiling-tiny-step.pdf", std::chrono::milliseconds(0),
     "a tiling pattern of more cells than the page has pixels"},
    {"fills-200k.pdf", kRenderDeadline, "still rendering at the time limit of 60 s"},
#endif
    // Renders now: nothing to add.
    {"pages-3.pdf", std::chrono::milliseconds(0), ""},
    {"text.txt", std::chrono::milliseconds(0), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(data + "/" + c.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(c.reason, WhyPageDidNotRender(bytes.data(), bytes.size(), 0, c.took));
  }
}

// Where no syslog takes them, a background mount's messages go to a file
// of the user's, which never grows past twice its bound: whole lines, the
// latest kept.
TEST(MessagesTest, TheMessagesFileStaysWithinItsBound) {
  char dir[] = "/tmp/pdffolder-messages-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/state/pdffolder/messages.log";
  constexpr uint64_t kBound = 1000;
  ASSERT_TRUE(KeepMessagesIn(path, kBound));
  for (int i = 0; i < 100; ++i) PrintError("book.pdf: message number " + std::to_string(i));
  KeepMessagesIn("", 0);  // back to stderr
  auto read = [](const std::string& name) {
    std::ifstream in(name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string now = read(path), before = read(path + ".1");
  EXPECT_LE(now.size(), kBound);
  EXPECT_LE(before.size(), kBound);
  EXPECT_GT(before.size(), kBound / 2);
  EXPECT_NE(now.find("pdffolder[" + std::to_string(getpid()) + "]: book.pdf: message number 99\n"),
            std::string::npos);
  for (const std::string* text : {&now, &before}) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.find("]: book.pdf: message number "), std::string::npos) << line;
    }
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((std::string(dir) + "/state/pdffolder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A planted link is not written through.
  unlink(path.c_str());
  ASSERT_EQ(symlink("/tmp/elsewhere", path.c_str()), 0);
  EXPECT_FALSE(KeepMessagesIn(path, kBound));
  std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
}  // namespace cli
}  // namespace pdffolder
