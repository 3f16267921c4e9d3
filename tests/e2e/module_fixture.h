// SPDX-License-Identifier: GPL-2.0-or-later
// The fixture of the tests that drive the built module as the host does:
// each test brings it up afresh (host::HostedAddon) over the local file
// system, whose log the test reads.
//
// LoadedModuleTest serves the plain local file system; FaultSeamTest puts
// the fault seam in between, which counts the host calls per location and
// injects the faults a test sets. Concurrency tests keep the plain one, whose
// calls take no lock that could hide a race in the add-on.
#ifndef PDFFOLDER_TESTS_E2E_MODULE_FIXTURE_H_
#define PDFFOLDER_TESTS_E2E_MODULE_FIXTURE_H_

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/hosted_addon.h"
#include "host/location.h"
#include "host/log_sink.h"
#include "host/posix_services.h"
#include "host/vfs_instance.h"
#include "tests/host/fault_services.h"

namespace pdffolder {

class LoadedModuleTest : public testing::Test {
 protected:
  void SetUp() override { BringUp(&posix_); }
  void TearDown() override {
    vfs_ = nullptr;
    hosted_.reset();
  }

  // Loads PDFFOLDER_ADDON over services, which must outlive the test.
  void BringUp(host::Services* services) {
    std::string error;
    hosted_ = host::HostedAddon::Load(PDFFOLDER_ADDON, services, &error);
    ASSERT_NE(nullptr, hosted_) << error;
    vfs_ = &hosted_->vfs();
  }

  host::LogSink log_;
  host::PosixServices posix_{&log_};
  std::unique_ptr<host::HostedAddon> hosted_;
  host::VfsInstance* vfs_ = nullptr;  // the instance of hosted_
};

class FaultSeamTest : public LoadedModuleTest {
 protected:
  void SetUp() override { BringUp(&faults_); }

  host::FaultServices faults_{&posix_};
};

}  // namespace pdffolder

#endif  // PDFFOLDER_TESTS_E2E_MODULE_FIXTURE_H_
