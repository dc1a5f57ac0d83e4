// WebDriver automation exists only in the client's test variant: the product binary holds
// neither the call that allows it nor the view property that marks a view as driven.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string read_binary(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr std::string_view kAutomationMarks[] = {
    "webkit_web_context_set_automation_allowed",
    "is-controlled-by-automation",
    "automation-started",
};

TEST(AutomationVariant, OnlyTheTestVariantCanBeDriven) {
  const std::string product = read_binary(ORDALO_CLIENT_EXE);
  const std::string variant = read_binary(ORDALO_AUTOMATION_CLIENT_EXE);
  for (const std::string_view mark : kAutomationMarks) {
    EXPECT_EQ(product.find(mark), std::string::npos) << "the product binary holds " << mark;
    EXPECT_NE(variant.find(mark), std::string::npos) << "the test variant lacks " << mark;
  }
}

}  // namespace
