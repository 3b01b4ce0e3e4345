#include "ui/save_wait_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/ui/ui_driver.h"
#include "ui/control_ids.h"

namespace vardek {
namespace {

using uitest::TextW;
namespace id = ui::id;

// The window of a save's wait, on this thread as the exit save runs it: each
// call is one moment of the wait. A short wait shows nothing; then the window
// says what it waits for and the seconds waited; «Отмена», Escape or the
// close box give up the wait, and the window goes with the wait.
TEST(SaveWaitDialogTest, ShownAfterAMomentCountsAndCancels) {
  const struct Case {
    const char* name;
    void (*give_up)(HWND dialog);
  } cases[] = {
      {"Отмена", [](HWND dialog) { uitest::PostClick(GetDlgItem(dialog, IDCANCEL)); }},
      {"Escape", [](HWND dialog) { uitest::PostKey(GetDlgItem(dialog, IDCANCEL), VK_ESCAPE); }},
      {"close box", [](HWND dialog) { uitest::PostClose(dialog); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND shown = nullptr;
    {
      ui::SaveWait wait;
      EXPECT_TRUE(ui::ShowSaveWaitDialog(wait, 0));
      EXPECT_TRUE(ui::ShowSaveWaitDialog(wait, 300));
      EXPECT_EQ(wait.dialog, nullptr);
      EXPECT_TRUE(ui::ShowSaveWaitDialog(wait, 2500));
      shown = wait.dialog;
      ASSERT_NE(shown, nullptr);
      EXPECT_TRUE(IsWindowVisible(shown));
      EXPECT_NE(TextW(GetDlgItem(shown, id::kSaveWaitText)).find(L"другая копия программы"),
                std::wstring::npos);
      EXPECT_EQ(TextW(GetDlgItem(shown, id::kSaveWaitTime)), L"Ожидание: 2 с");
      EXPECT_TRUE(ui::ShowSaveWaitDialog(wait, 3020));
      EXPECT_EQ(TextW(GetDlgItem(shown, id::kSaveWaitTime)), L"Ожидание: 3 с");
      c.give_up(shown);
      EXPECT_FALSE(ui::ShowSaveWaitDialog(wait, 3040));
      EXPECT_FALSE(ui::ShowSaveWaitDialog(wait, 3060));  // given up for good
      EXPECT_EQ(wait.dialog, shown);
    }
    EXPECT_FALSE(IsWindow(shown));
  }
}

}  // namespace
}  // namespace vardek
