/*
 * Checks that associations keep one object per key address, release a replaced object or all of
 * them with their owner, and that a Control delivers its action to a living target, giving itself
 * as sender, without owning that target.
 */
#include <gtest/gtest.h>

#include "ObjectModel/Object.hpp"

namespace {

// Two separate objects, so their addresses differ even though their values match; the association
// key is the address.
const char firstKey = 0;
const char secondKey = 0;

// Performs only "record", counting each call and keeping the sender it was given.
struct Recorder : platform::Object {
  int performed = 0;
  Object* lastSender = nullptr;
  bool respondsToSelector(std::string_view selector) const override { return selector == "record"; }
  bool tryToPerform(std::string_view selector, Object* sender) override {
    if (selector != "record") return false;
    ++performed;
    lastSender = sender;
    return true;
  }
};

TEST(ObjectAssociations, OnePerKeyReplacingAndReleasingTheOld) {
  auto owner = std::make_shared<platform::Object>();
  auto first = std::make_shared<platform::Object>();
  // The weak reference shows when the association drops what is, after the move, the only strong
  // reference.
  std::weak_ptr<platform::Object> firstWatch = first;
  owner->setAssociatedObject(&firstKey, std::move(first));
  owner->setAssociatedObject(&secondKey, std::make_shared<platform::Object>());
  EXPECT_FALSE(firstWatch.expired());

  auto replacement = std::make_shared<platform::Object>();
  owner->setAssociatedObject(&firstKey, replacement);
  // Replacing the entry under firstKey released the first object at once, and secondKey is left
  // untouched.
  EXPECT_TRUE(firstWatch.expired());
  EXPECT_EQ(owner->associatedObject(&firstKey), replacement);
  EXPECT_NE(owner->associatedObject(&secondKey), nullptr);

  owner->setAssociatedObject(&firstKey, nullptr);
  EXPECT_EQ(owner->associatedObject(&firstKey), nullptr);
}

TEST(ObjectAssociations, ReleasedWithTheOwner) {
  auto owner = std::make_shared<platform::Object>();
  auto held = std::make_shared<platform::Object>();
  std::weak_ptr<platform::Object> watch = held;
  owner->setAssociatedObject(&firstKey, std::move(held));
  // Destroying the owner destroys its map, which releases every associated object.
  owner.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Control, SendsTheActionToTheTargetWithItselfAsSender) {
  auto control = std::make_shared<platform::Control>();
  auto target = std::make_shared<Recorder>();
  EXPECT_FALSE(control->sendAction());  // neither target nor action

  control->setTarget(target);
  control->setAction("record");
  EXPECT_TRUE(control->sendAction());
  EXPECT_EQ(target->performed, 1);
  EXPECT_EQ(target->lastSender, control.get());

  // An action the target does not understand returns false, and the count stays at 1.
  control->setAction("unknown");
  EXPECT_FALSE(control->sendAction());
  EXPECT_EQ(target->performed, 1);
}

TEST(Control, DoesNotOwnItsTarget) {
  auto control = std::make_shared<platform::Control>();
  auto target = std::make_shared<Recorder>();
  control->setTarget(target);
  control->setAction("record");
  // The control held only a weak reference, so resetting the last strong one destroys the target.
  target.reset();
  EXPECT_EQ(control->target(), nullptr);
  EXPECT_FALSE(control->sendAction());
}

}  // namespace
