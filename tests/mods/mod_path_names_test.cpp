// Windows drops the blanks before a file name's extension when it looks for
// a device name, so "CON .txt" opens the console like "CON.txt": such
// elements are refused as the bare names are.
#include <gtest/gtest.h>

#include "mods/mod_archive.h"

TEST(ModPathNames, DeviceNamesWithBlanksBeforeTheExtensionAreRefused) {
  struct Case {
    const char *element;
    bool safe;
  } cases[] = {
      {"CON .txt", false}, {"con  .log", false}, {"Nul .bin", false},  {"PRN .x", false},
      {"aux .x", false}, {"COM1 .txt", false}, {"lpt9   .dat", false}, {"CON .tar.gz", false},
      {"CONS .txt", true}, {"CO N.txt", true},   {"COM0 .txt", true},   {"my CON .txt", true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(mod_path_element_safe(c.element), c.safe) << '"' << c.element << '"';
    std::string path = std::string("dir/") + c.element;
    EXPECT_EQ(mod_zip_safe_path(path), c.safe) << '"' << path << '"';
  }
}
