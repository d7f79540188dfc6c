// Test helper: an options object of a given client type, installed as the
// process's current one for the lifetime of the helper.
#pragma once

#include "procopts.h"

namespace vldtest {

class ScopedOptions {
 public:
  explicit ScopedOptions(int clientType = ctCLBackup);
  ~ScopedOptions();
  ScopedOptions(const ScopedOptions &) = delete;
  ScopedOptions &operator=(const ScopedOptions &) = delete;
  OptionValues *values() const { return obj_->values; }
  optionObject *object() const { return obj_; }

 private:
  optionObject *obj_;
  optionObject *previous_;
};

}  // namespace vldtest
