// What differs between the hosts: the names Windows keeps for its devices.
#include <gtest/gtest.h>

#include <string_view>

#include "host/platform.hpp"

namespace quillmere::platform {
namespace {

TEST(ReservedDeviceName, IsTheNameBeforeTheFirstDotInAnyCase) {
#if !defined(_WIN32)
  EXPECT_FALSE(is_reserved_device_name("CON.docx")) << "an ordinary name off Windows";
  GTEST_SKIP() << "Windows only: CON, COM1, ... are ordinary names elsewhere";
#endif
  struct Case {
    std::string_view name;
    bool reserved;
  };
  const Case cases[] = {
      {"CON.docx", true},
      {"con.docx", true},
      {"Com1.docm", true},
      {"COM9.docx", true},
      {"LPT1.docx", true},
      {"PRN.docx", true},
      {"AUX.docx", true},
      {"NUL.docx", true},
      {"CON", true},
      {"CON .docx", true},
      {"CON.backup.docx", true},
      {"COM0.docx", false},
      {"COM10.docx", false},
      {"CONSOLE.docx", false},
      {"ACON.docx", false},
      {"Report CON.docx", false},
      {"LPT.docx", false},
      {".CON.docx", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_reserved_device_name(c.name), c.reserved) << c.name;
}

}  // namespace
}  // namespace quillmere::platform
