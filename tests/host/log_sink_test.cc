// SPDX-License-Identifier: GPL-2.0-or-later
// What the add-on logs, as the stand-in host collects it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/log_sink.h"

namespace pdffolder {
namespace host {
namespace {

using ::testing::ElementsAre;

TEST(LogSinkTest, KeepsEveryRecordAndEchoesFromItsLevel) {
  LogSink sink(3);
  ::testing::internal::CaptureStderr();
  sink.Add(2, "quiet");
  sink.Add(3, "failed");
  sink.Add(4, "broken");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed\nbroken\n");
  EXPECT_EQ(sink.Records().size(), 3u);
  EXPECT_THAT(sink.Texts(3), ElementsAre("failed"));
  sink.Clear();
  EXPECT_TRUE(sink.Records().empty());
}

TEST(LogSinkTest, EchoesNothingByDefault) {
  LogSink sink;
  ::testing::internal::CaptureStderr();
  sink.Add(4, "broken");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace host
}  // namespace pdffolder
