#include "ui/main_window.h"

#include <gtest/gtest.h>

#include "tests/ui/ui_driver.h"

namespace vardek {
namespace {

using uitest::MainWindowSession;
namespace id = ui::id;

TEST(MainWindow, OpensEmptyAndExits) {
  RecordStore store;
  MainWindowSession s(store);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.Text(id::kCounter), "0 / 0");
  s.PostCommand(ui::cmd::kExit);
  ASSERT_TRUE(s.WaitEnded());
  EXPECT_EQ(s.result(), 0);
}

}  // namespace
}  // namespace vardek
