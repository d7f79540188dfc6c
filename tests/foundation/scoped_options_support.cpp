// An options object installed for one test.

#include "scoped_options.h"

#include <gtest/gtest.h>

namespace vldtest {

ScopedOptions::ScopedOptions(int clientType)
    : obj_(new_optionObject(clientType, nullptr)), previous_(optGetCurrentObj()) {
  EXPECT_NE(obj_, nullptr);
  EXPECT_EQ(optSetDefaults(obj_, 1), 0);
  optSetCurrentObj(obj_);
}

ScopedOptions::~ScopedOptions() {
  optSetCurrentObj(previous_);
  delete_optionObject(obj_);
}

}  // namespace vldtest
