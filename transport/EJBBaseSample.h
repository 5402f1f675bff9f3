// The common part of the container, transaction, object-pool and EJB
// samples: the resource name (string key 6). Never built alone; each
// subclass lists its string keys, key 6 among them.
#pragma once

#include <string>

#include "transport/Sample.h"

class ZOREJBBaseSample : public ZORSample {
 public:
  static constexpr int NameKey = 6;

  ZOREJBBaseSample(unsigned numKeys, const unsigned* keyList);
  ZOREJBBaseSample(const ZOREJBBaseSample& other);
  ZOREJBBaseSample& operator=(const ZOREJBBaseSample& other);
  ~ZOREJBBaseSample() override;

  void saveStringData(int key, const char* text) override;
  std::string getStringData(int key) const override;
  std::string getResourceName() const override { return name_; }
  // The stored text of key 6, null for any other key.
  const std::string* textRef(int key) const { return key == NameKey ? &name_ : nullptr; }
  const std::string* getStringRef(int key) const override { return textRef(key); }

 private:
  std::string name_;  // key 6
};
