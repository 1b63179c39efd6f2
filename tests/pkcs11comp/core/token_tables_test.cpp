#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "pkcs11comp/token/module_host.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/module_search.h"
#include "pkcs11comp/token/token_error.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp::token {
namespace {

// README: moduleCallSeconds is 120 unless set, and 0 means that default.
TEST(ModuleCallSeconds, TwoMinutesUnlessSetAndZeroIsTheDefault) {
  EXPECT_EQ(moduleCallSeconds(), 120);
  const struct {
    int set;
    int used;
  } rows[] = {{30, 30}, {86400, 86400}, {0, 120}, {-1, 120}};
  for (const auto& row : rows) {
    setModuleCallSeconds(row.set);
    EXPECT_EQ(moduleCallSeconds(), row.used) << row.set;
  }
}

// What precedes the version decides: ZOVAPKCS11V3.dll is family 2, while plain PKCS11V3.so is 3.
// Letter case and a leading directory make no difference.
TEST(CardFamily, FirstMatchingSubstringOfTheUpperCasedName) {
  struct Case {
    const char* module;
    int family;
  } const cases[] = {
      {"ZOVAPKCS11V3.dll", 2},  {"ZOVAHiCOSPKCS11V6.dll", 1},
      {"hicospkcs11v5.dll", 1}, {"/opt/x/HiCOSPKCS11V5.DLL", 1},
      {"dkck232.dll", 4},       {"eTPKCS11.dll", 4},
      {"eToken.dll", 4},        {"/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so", 3},
      {"PKCS11V3.so", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(cardFamily(c.module), c.family) << c.module;
}

TEST(ModuleList, NamedListsReplaceTheSearchAndTheEnvironmentWins) {
  struct Case {
    // An empty string counts as not given, so the second row falls through to the setting.
    const char* environment;  // null: unset
    const char* setting;
    const char* list;
  } const cases[] = {
      {"/usr/lib/a.so,,b.so", nullptr, "/usr/lib/a.so,,b.so"},
      {"", "opensc-pkcs11.so", "opensc-pkcs11.so"},
      {nullptr, "x.so,y.so", "x.so,y.so"},
      {"env.so", "setting.so", "env.so"},
  };
  for (const auto& c : cases) {
    if (c.environment) setenv(kModuleListVariable, c.environment, 1);
    if (c.setting) setenv(kModuleSettingVariable, c.setting, 1);
    const ModuleList list = configuredModuleList();
    EXPECT_EQ(list.text, c.list);
    EXPECT_FALSE(list.searched) << c.list;
    // A null entry skips setenv, so the third row sees an unset variable only because the second
    // row's empty one is removed here.
    unsetenv(kModuleListVariable);
    unsetenv(kModuleSettingVariable);
  }
  // Blanks around a name are trimmed but those inside it stay, and an empty entry keeps its place.
  EXPECT_EQ(splitModuleList("/usr/lib/a.so,, b.so ,\tc d.so"),
            (std::vector<std::string>{"/usr/lib/a.so", "", "b.so", "c d.so"}));
}

// Debian's softhsm2 and opensc-pkcs11 packages register their modules with p11-kit.
TEST(ModuleList, SearchedListIsOwnNamesThenRegisteredModulesThenOpenSc) {
  setenv(kModuleListVariable, "", 1);
  setenv(kModuleSettingVariable, "", 1);
  const ModuleList list = configuredModuleList();
  EXPECT_TRUE(list.searched);
  const std::vector<std::string> names = splitModuleList(list.text);
  // Stops here on a short list, since the lines below index into it.
  ASSERT_GE(names.size(), 3u) << list.text;
  EXPECT_EQ(names[0], "ZOVAPKCS11V3.dll");
  EXPECT_EQ(names[1], "ZOVAHiCOSPKCS11V6.dll");
  const std::vector<std::string> registered = registeredModules();
  EXPECT_NE(std::find(registered.begin(), registered.end(),
                      "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"),
            registered.end())
      << list.text;
  // OpenSC's module is registered too: it is tried once, where p11-kit puts it.
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& name) {
                            return name.find("opensc-pkcs11.so") != std::string::npos;
                          }),
            1)
      << list.text;
  // With n registered modules, they fill names[2] to names[n + 1] in the same order.
  EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.begin() + 2 + registered.size()),
            registered);
  unsetenv(kModuleListVariable);
  unsetenv(kModuleSettingVariable);
}

// p11-kit's rules, read from the files without loading a module: a later folder's file of the
// same name wins, programs are enabled and disabled by name, remote modules are left out,
// the highest priority comes first and then the names in order.
TEST(ModuleList, RegistrationsAreReadAsP11KitReadsThem) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("nuvarel-registrations-" + std::to_string(getpid()));
  const struct {
    const char* folder;
    const char* file;
    const char* text;
  } files[] = {
      {"package", "a.module", "module: /opt/a.so\npriority: 1\n"},
      {"package", "b.module", "module: /opt/b.so\n"},
      {"system", "b.module", "# replaced\nmodule:  /opt/b2.so \n"},
      {"package", "c.module", "module: /opt/c.so\ndisable-in: other, bench\n"},
      {"package", "d.module", "module: /opt/d.so\nenable-in: other\n"},
      {"package", "e.module", "module: /opt/e.so\nremote: |server\n"},
      {"system", "f.module", "module: f.so\nenable-in: bench\n"},
      {"system", "g.conf", "module: /opt/g.so\n"},
      {"system", "h.module", "priority: 5\n"},
  };
  for (const auto& entry : files) {
    fs::create_directories(root / entry.folder);
    std::ofstream(root / entry.folder / entry.file) << entry.text;
  }
  EXPECT_EQ(
      registeredModulesIn(
          {(root / "package").string(), (root / "system").string(), (root / "missing").string()},
          "bench"),
      (std::vector<std::string>{"/opt/a.so", "/opt/b2.so", std::string(kModuleFolder) + "/f.so"}));
  fs::remove_all(root);
}

// The code is 0x80 in the top byte, the function from bit 12 up and the low 12 bits of the reason:
// function 50 (0x32) with 0x407 gives 80032407. The reason's text is looked up from the whole
// value, so CKR_VENDOR_DEFINED + 7 packs as 007 yet still reads "Vendor defined".
TEST(TokenErrorText, PackedCodeFunctionAndReason) {
  struct Case {
    int function;
    CK_RV reason;
    // When false, library, function and reason all appear as decimal numbers; when true, only
    // those without a known name do.
    bool named;
    const char* text;
  } const cases[] = {
      {5, CKR_PIN_INCORRECT, true, "error:800050A0:PKCS11 library:PKCS11_login:PIN incorrect"},
      {50, 0x407, true, "error:80032407:PKCS11 library:func(50):no token available"},
      {1, 0x401, true,
       "error:80001401:PKCS11 library:PKCS11_CTX_load:Unable to load PKCS#11 module"},
      {40, CKR_ATTRIBUTE_SENSITIVE, true,
       "error:80028011:PKCS11 library:PKCS11_get_attribute:Attribute sensitive"},
      {10, CKR_VENDOR_DEFINED + 7, true,
       "error:8000A007:PKCS11 library:PKCS11_rsa_sign:Vendor defined"},
      {10, 0x999, true, "error:8000A999:PKCS11 library:PKCS11_rsa_sign:reason(2457)"},
      {15, 0x405, false, "error:8000F405:lib(128):func(15):reason(1029)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorText({c.function, c.reason}, c.named), c.text) << c.text;
  }
}

}  // namespace
}  // namespace pkcs11comp::token
