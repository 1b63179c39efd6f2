// The user-interface contract against the scripted and headless implementations, the filter
// list, and the process-wide choice (run without a display).

#include <gtest/gtest.h>

#include "platform/ui/current_user_interface.h"
#include "platform/ui/headless_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "tests/platform/ui/ui_contract.h"

namespace uitest {
namespace {

// Runs one shared contract suite against two implementations of the user interface, then tests the
// filter-list parser and the choice of the current interface. A driver stands between the suite
// and each implementation. The scripted one hands its interface an answer, notes the expected
// title and compares it in finish with the last dialog shown. The headless one has nothing to
// answer, so its steps are empty.
std::string titleOf(const ui::ScriptedUserInterface::Shown& shown) {
  return std::visit([](const auto& request) { return request.title; }, shown);
}

class ScriptedDriver final : public Driver {
 public:
  ui::UserInterface& ui() override { return ui_; }
  bool showsDialogs() const override { return true; }
  void pick(Dialog dialog, const std::string& title, const std::string& path) override {
    answer(dialog, {ui::Outcome::chosen, path});
    expected_ = title;
  }
  void fill(const std::string& title, const std::string& text) override {
    // The closure copies the text, so it stays valid even if the form runs after fill has
    // returned. OK must be disabled until something is typed.
    ui_.answerForm([=](ui::ScriptedForm& person) {
      EXPECT_FALSE(person.enabled(ui::kOkButton));
      EXPECT_TRUE(person.type(10, text));
      EXPECT_TRUE(person.press(ui::kOkButton));
    });
    expected_ = title;
  }
  void cancel(Dialog dialog, const std::string& title) override {
    if (dialog == Dialog::form) {
      // Typing, then closing the window: Cancel, also for a form without that button.
      ui_.answerForm([](ui::ScriptedForm& person) { person.type(10, "typed, then cancelled"); });
    } else if (dialog == Dialog::message) {
      ui_.answerMessage(ui::MessageAnswer::cancel);
    } else {
      answer(dialog, {ui::Outcome::cancelled, {}});
    }
    expected_ = title;
  }
  void confirm(const std::string& title) override {
    ui_.answerMessage(ui::MessageAnswer::ok);
    expected_ = title;
  }
  void finish() override {
    // ASSERT leaves finish here when nothing was shown, since back() on an empty list is
    // undefined. Only the latest expected title is kept, so earlier dialogs are not compared.
    ASSERT_FALSE(ui_.shown().empty());
    EXPECT_EQ(titleOf(ui_.shown().back()), expected_);
  }

 private:
  void answer(Dialog dialog, ui::Choice choice) {
    // Every kind but folder goes to the open-file answers, so cancel handles forms and messages
    // before calling this.
    dialog == Dialog::folder ? ui_.answerFolder(std::move(choice))
                             : ui_.answerOpenFile(std::move(choice));
  }
  ui::ScriptedUserInterface ui_;
  std::string expected_;
};

class HeadlessDriver final : public Driver {
 public:
  ui::UserInterface& ui() override { return ui_; }
  bool showsDialogs() const override { return false; }
  void pick(Dialog, const std::string&, const std::string&) override {}
  void cancel(Dialog, const std::string&) override {}
  void confirm(const std::string&) override {}
  void fill(const std::string&, const std::string&) override {}
  void finish() override {}

 private:
  ui::HeadlessUserInterface ui_;
};

// Each factory call builds a new driver, so no answers or shown dialogs carry over. The last
// lambda puts the implementation's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Implementations, UserInterfaceContract,
    testing::Values(DriverFactory{"scripted", [] { return std::make_unique<ScriptedDriver>(); }},
                    DriverFactory{"headless", [] { return std::make_unique<HeadlessDriver>(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FilterList, ParsesNamesAndPatterns) {
  using F = ui::FileFilter;
  // Empty patterns and blanks around patterns are dropped: "*.key;;" gives one pattern, "*.pfx;
  // *.p12" two. A name without any pattern, such as "Dangling" or "Nothing", gives no filter.
  const struct {
    const char* list;
    std::vector<F> filters;
  } cases[] = {
      {"All Files (*.*)|*.*||", {F{"All Files (*.*)", {"*.*"}}}},
      {"Certificates|*.pfx;*.p12|All Files|*.*||",
       {F{"Certificates", {"*.pfx", "*.p12"}}, F{"All Files", {"*.*"}}}},
      {"Keys|*.key;;|Dangling", {F{"Keys", {"*.key"}}}},
      {"PFX Files (*.pfx;*.p12)|*.pfx; *.p12|All Files (*.*)|*.*||",
       {F{"PFX Files (*.pfx;*.p12)", {"*.pfx", "*.p12"}}, F{"All Files (*.*)", {"*.*"}}}},
      {"Nothing||", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::parseFilterList(c.list), c.filters) << c.list;
}

TEST(CurrentUserInterface, IsHeadlessWithoutDisplayAndOverridesNest) {
  // getenv returns null for an unset variable, which must not reach std::string. With a display
  // set, the test stops before the checks that rely on having none.
  ASSERT_EQ(std::getenv("DISPLAY") ? std::string(std::getenv("DISPLAY")) : "", "");
  EXPECT_EQ(ui::currentUserInterface().chooseOpenFile({"t", {}, {}}).outcome,
            ui::Outcome::unavailable);

  ui::ScriptedUserInterface outer, inner;
  {
    ui::UserInterfaceOverride first(outer);
    {
      ui::UserInterfaceOverride second(inner);
      EXPECT_EQ(&ui::currentUserInterface(), &inner);
    }
    EXPECT_EQ(&ui::currentUserInterface(), &outer);
  }
  EXPECT_EQ(ui::currentUserInterface().showMessage({"t", "x"}), ui::MessageAnswer::notShown);
  // Shows that the message above did not reach the outer interface once its override had ended.
  EXPECT_TRUE(outer.shown().empty());
}

}  // namespace
}  // namespace uitest
