/*
 * Tests a TQVMultiElement, a container that lets a factory build an inner scheme and passes its
 * own In and Value on to the face of that scheme. TListScheme puts a string list behind such a
 * face and notes its building, start-up run and destruction in a log. Building happens in
 * SetFactory, or at the first In or Value when Deferred is set. The start-up list and its done
 * flag outlive a single test, so the fixture resets them before and after each one.
 */
#include "elements/qvMultiElement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elements/qvEditMulti.h"
#include "elements/qvMultiBase.h"
#include "elements/qvStrList.h"
#include "runtime/ArrayInterface.h"
#include "runtime/StartupList.h"
#include "support/TestValues.h"

namespace dorvane {
namespace {

using namespace dorvane::testing;

// What the test sub-scheme saw; handed to it as the container's factory data.
struct TBuildLog {
  int Built = 0;
  int Destroyed = 0;
  int StartupRuns = 0;
  // Starts as true, so the false expected after a late build can only have been written by the
  // constructor.
  bool StartupDoneDuringBuild = true;
  void* ParentScheme = nullptr;
};

// A sub-scheme with a face of one input (into a string list) and two value points:
// Value0 answers the list, Value1 is left unconnected.
class TListScheme : public TClassMultiBase {
 public:
  // The cast is unchecked: factoryData must point to a TBuildLog that outlives the scheme, since
  // the destructor writes to it as well.
  TListScheme(TQVMultiElement& container, void* factoryData, void* parentScheme)
      : TClassMultiBase(container, factoryData, parentScheme),
        Log(*static_cast<TBuildLog*>(factoryData)) {
    ++Log.Built;
    Log.StartupDoneDuringBuild = StartupDone();
    Log.ParentScheme = parentScheme;

    ListFace = std::make_unique<TQVEditMulti>();
    ListFace->SetInCount(1);
    ListFace->SetValueCount(2);
    ListFace->Container = &container;
    ListFace->Scheme = this;
    Face = ListFace.get();
    Names = std::make_unique<TQVStrList>();

    ListFace->OnIn[0] = MakeLink<&TQVStrList::Add>(0, *Names);
    ListFace->Value[0] = MakeLink<&TQVStrList::Array>(2, *Names);
    // The entry holds the log and not the scheme, so it can still run after the scheme is gone.
    AddStartup([&log = Log] { ++log.StartupRuns; });
  }
  ~TListScheme() override { ++Log.Destroyed; }

  TBuildLog& Log;
  std::unique_ptr<TQVEditMulti> ListFace;
  std::unique_ptr<TQVStrList> Names;
};

std::unique_ptr<TClassMultiBase> MakeListScheme(TQVMultiElement& container, void* factoryData,
                                                void* parentScheme) {
  return std::make_unique<TListScheme>(container, factoryData, parentScheme);
}

class QVMultiElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDispatchers();
    ResetStartup();
    container = std::make_unique<TQVMultiElement>(&log);
    // Must be set before SetFactory, which may build at once and hand this pointer to the scheme.
    container->ParentScheme = &parentScheme;
  }
  // Entries still waiting refer to the log, so they are run here while the fixture's members are
  // alive.
  void TearDown() override { ResetStartup(); }

  static void ResetStartup() {
    RunStartupList();
    // Running the list sets the done flag, so clearing it has to come second.
    SetStartupDone(false);
  }

  void In(TData& value, std::uint16_t index = 0) {
    Fire(MakeLink<&TQVMultiElement::In>(index, *container), value);
  }
  TData Value(std::uint16_t index = 0) {
    TData reply;
    DispatchPull(MakeLink<&TQVMultiElement::Value>(index, *container), reply);
    return reply;
  }
  std::vector<Bytes> ListRead() {
    TData reply = Value(0);
    EXPECT_EQ(reply.Kind, kArray);
    std::vector<Bytes> names;
    // EXPECT_EQ does not stop the test, so any other kind returns here before ArrayRef is used.
    if (reply.Kind != kArray) return names;
    for (std::int32_t i = 0; i < reply.ArrayRef->GetCount(); ++i) {
      TData item;
      EXPECT_TRUE(reply.ArrayRef->GetItem(Int(i), item));
      names.emplace_back(item.StrValue);
    }
    return names;
  }

  TBuildLog log;
  int parentScheme = 0;
  // Declared after log and therefore destroyed before it: the inner scheme's destructor still
  // counts into the log.
  std::unique_ptr<TQVMultiElement> container;
};

TEST_F(QVMultiElementTest, BuildsAtOnceWhenNotDeferred) {
  container->SetFactory(&MakeListScheme);
  ASSERT_EQ(log.Built, 1);
  ASSERT_NE(container->InnerScheme, nullptr);
  EXPECT_EQ(container->Inner, container->InnerScheme->Face);
  EXPECT_EQ(container->Inner->Container, container.get());
  EXPECT_EQ(container->Inner->Scheme, container->InnerScheme.get());
  EXPECT_EQ(&container->InnerScheme->Container, container.get());
  EXPECT_EQ(container->InnerScheme->FactoryData, &log);
  EXPECT_EQ(log.ParentScheme, &parentScheme);
  // Built before start-up: its start-up entry waits for the start.
  EXPECT_FALSE(StartupDone());
  EXPECT_EQ(log.StartupRuns, 0);
  RunStartupList();
  EXPECT_EQ(log.StartupRuns, 1);
}

TEST_F(QVMultiElementTest, DeferredBuildsOnFirstUseAndOnlyOnce) {
  // With In first, the list holds "a.txt" and then "b.txt", two names; with Value first, "a.txt"
  // is never sent and only "b.txt" is there.
  for (bool firstUseIsIn : {true, false}) {
    SCOPED_TRACE(firstUseIsIn ? "first use In" : "first use Value");
    log = TBuildLog{};
    // In the second round this assignment destroys the first container, whose scheme then raises
    // Destroyed in the log just reset. Built is not affected.
    container = std::make_unique<TQVMultiElement>(&log);
    container->Deferred = true;
    container->SetFactory(&MakeListScheme);
    EXPECT_EQ(log.Built, 0);
    EXPECT_EQ(container->Inner, nullptr);

    TData value = Str("a.txt");
    if (firstUseIsIn) In(value);
    EXPECT_EQ(ListRead(), firstUseIsIn ? std::vector<Bytes>{"a.txt"} : std::vector<Bytes>{});
    value = Str("b.txt");
    In(value);
    EXPECT_EQ(log.Built, 1);
    EXPECT_EQ(ListRead().size(), firstUseIsIn ? 2u : 1u);
  }
}

// Start-up is already over when the scheme is built. The done flag must read false during the
// build and true again afterwards, with the new entry run once.
TEST_F(QVMultiElementTest, LateBuildRunsTheStartupListAgain) {
  RunStartupList();
  ASSERT_TRUE(StartupDone());
  container->Deferred = true;
  container->SetFactory(&MakeListScheme);
  TData value = Str("a.txt");
  In(value);
  EXPECT_FALSE(log.StartupDoneDuringBuild);
  EXPECT_TRUE(StartupDone());
  EXPECT_EQ(log.StartupRuns, 1);
}

TEST_F(QVMultiElementTest, ValueBeforeInGivesAnEmptyList) {
  container->SetFactory(&MakeListScheme);
  EXPECT_TRUE(ListRead().empty());
}

TEST_F(QVMultiElementTest, InDeliversTheCallersValueAndForwardsNothingOut) {
  container->SetFactory(&MakeListScheme);
  TData value = Chain({Str("a.txt"), Str("b.txt")});
  // No dispatcher surrounds this call, so a plain NULL without a forward mark shows that the
  // container resolved the mark itself.
  container->In(value, 0);  // called directly, as the outer dispatcher would
  // The inner list consumed the head and its forward mark was resolved inside.
  EXPECT_EQ(value.Kind, kNull);
  EXPECT_EQ(ListRead(), std::vector<Bytes>{"a.txt"});
}

TEST_F(QVMultiElementTest, IndexesTheFaceDoesNotProvide) {
  container->SetFactory(&MakeListScheme);
  TData value = Str("a.txt");
  In(value, 1);
  EXPECT_TRUE(ListRead().empty());
  // An input the face lacks leaves the caller's value as it was.
  EXPECT_EQ(value.Kind, kString);
  EXPECT_EQ(Value(1).Kind, kBreak) << "provided but unconnected";
  EXPECT_EQ(Value(5).Kind, kBreak) << "not provided";
}

TEST_F(QVMultiElementTest, WithoutFactoryNothingIsBuilt) {
  TData value = Str("a.txt");
  In(value);
  EXPECT_EQ(Value(0).Kind, kBreak);
  EXPECT_EQ(container->InnerScheme, nullptr);
}

TEST_F(QVMultiElementTest, DestructionDestroysTheInnerScheme) {
  container->SetFactory(&MakeListScheme);
  container.reset();
  EXPECT_EQ(log.Destroyed, 1);

  // A deferred container that is never used must not build a scheme merely to destroy it.
  TBuildLog unused;
  auto deferred = std::make_unique<TQVMultiElement>(&unused);
  deferred->Deferred = true;
  deferred->SetFactory(&MakeListScheme);
  deferred.reset();
  EXPECT_EQ(unused.Built, 0);
  EXPECT_EQ(unused.Destroyed, 0);
}

}  // namespace
}  // namespace dorvane
