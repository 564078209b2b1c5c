/*
 * Checks how review baselines are written as JSON, loaded back and changed under a lock. The
 * fixture's tests put bytes into a memory store, build a Reviews over it, change it through the
 * Pending that lock() returns, then read the file back to see what was saved. A Reviews keeps what
 * it loaded, so reading a changed file takes a fresh one over the same store. A Pending has to be
 * gone before the same thread locks that set again.
 */
#include "corvalen/review.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "corvalen/disk.hpp"
#include "temp_folder.hpp"

namespace corvalen {
namespace {

const std::string kFile = "0123456789abcdef.json";
const std::string kRoot = "/projects/film";

class ReviewsTest : public ::testing::Test {
 protected:
  // A second call acts like a restart: the new set is handed nothing of the first but the store.
  Reviews set() const { return Reviews(kFile, kRoot, store_); }

  void put(std::string_view bytes) { ASSERT_TRUE(store_->write(kFile, bytes)); }
  [[nodiscard]] std::optional<std::string> file() const {
    auto bytes = store_->read(kFile);
    return bytes ? std::optional(*bytes) : std::nullopt;
  }

  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
};

TEST(ReviewSaved, WritesVersionProjectAndBaselinesInPathOrderWithoutFinalNewline) {
  // b is given before a, so the text below proves the sorting; the quote and the line break prove
  // the escaping.
  const review::Saved saved{1, "/p", {{"b.md", "two\n"}, {"a.md", "one \"q\""}}};
  EXPECT_EQ(saved.to_json(),
            "{\n"
            "  \"version\": 1,\n"
            "  \"project\": \"/p\",\n"
            "  \"baselines\": {\n"
            "    \"a.md\": \"one \\\"q\\\"\",\n"
            "    \"b.md\": \"two\\n\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(review::Saved::parse(saved.to_json()), saved);
}

TEST(ReviewSaved, ReadsTheFileForms) {
  struct Case {
    const char* text;
    bool readable;
    std::uint32_t version = 0;
    std::string project{};
  };
  // Version 7 loads as well as 1, and a missing project reads as an empty one, but a missing
  // version or baselines refuses the text. An unknown key is passed over, a repeated version
  // refused. The array form takes the three values by position, so two are too few.
  const Case cases[] = {
      {R"({"version":7,"project":"/p","baselines":{"a":"x"}})", true, 7, "/p"},
      {R"({"version":1,"baselines":{"a":"x"}})", true, 1, ""},
      {R"({"version":1,"project":"/p","baselines":{"a":"x"},"other":[1]})", true, 1, "/p"},
      {R"( [1, "/p", {"a":"x"}] )", true, 1, "/p"},
      {R"({"project":"/p","baselines":{"a":"x"}})", false},
      {R"({"version":1,"project":"/p"})", false},
      {R"({"version":"1","project":"/p","baselines":{"a":"x"}})", false},
      {R"({"version":-1,"project":"/p","baselines":{"a":"x"}})", false},
      {R"({"version":1,"version":1,"project":"/p","baselines":{"a":"x"}})", false},
      {R"({"version":1,"project":null,"baselines":{"a":"x"}})", false},
      {R"({"version":1,"project":"/p","baselines":{"a":3}})", false},
      {R"([1, "/p"])", false},
      {R"({"version":1,"project":"/p","baselines":{}} x)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto saved = review::Saved::parse(c.text);
    ASSERT_EQ(saved.has_value(), c.readable) << c.text;
    if (c.readable) {
      EXPECT_EQ(saved->version, c.version) << c.text;
      EXPECT_EQ(saved->project, c.project) << c.text;
      EXPECT_EQ(saved->baselines, (Baselines{{"a", "x"}})) << c.text;
    }
  }
}

TEST_F(ReviewsTest, LoadsItsOwnProjectsFileOnce) {
  put(R"({"version":7,"project":"/projects/film","baselines":{"a.md":"old"}})");
  const Reviews reviews = set();
  EXPECT_EQ(reviews.lock().baselines(), (Baselines{{"a.md", "old"}}));
  // Loaded once: the set stays authoritative over a file changed behind its back.
  put(R"({"version":1,"project":"/projects/film","baselines":{}})");
  EXPECT_EQ(reviews.lock().baselines(), (Baselines{{"a.md", "old"}}));
}

TEST_F(ReviewsTest, UnusableFilesStartEmptyAndAreReplacedAtTheNextSave) {
  // The first text belongs to another project; the second names none, which parses as an empty
  // project and so does not match kRoot either. The other three do not parse.
  const char* unusable[] = {
      R"({"version":1,"project":"/projects/other","baselines":{"a.md":"old"}})",
      R"({"version":1,"baselines":{"a.md":"old"}})",
      R"({"version":"1","project":"/projects/film","baselines":{"a.md":"old"}})",
      R"({"version":1,"project":"/projects/film"})",
      "not json",
  };
  for (const char* text : unusable) {
    put(text);
    const Reviews reviews = set();
    Pending pending = reviews.lock();
    EXPECT_TRUE(pending.baselines().empty()) << text;
    EXPECT_EQ(file(), text) << "loading rewrites nothing";
    // Saving writes the whole set, so the old a.md baseline goes with the unusable text and only
    // b.md is left.
    pending.start("b.md", "base");
    EXPECT_EQ(review::Saved::parse(file().value())->baselines, (Baselines{{"b.md", "base"}}));
    pending.end("b.md");
    EXPECT_EQ(file(), std::nullopt) << "an empty set has no file";
  }
}

TEST_F(ReviewsTest, StartReplacesAndSavesEndRemovesTheLastFile) {
  const Reviews reviews = set();
  {
    // The inner block drops this lock; otherwise the lock() further down would wait on its own
    // thread.
    Pending pending = reviews.lock();
    pending.start("a.md", "first");
    pending.start("a.md", "second");
    EXPECT_EQ(*pending.find("a.md"), "second");
  }
  const auto saved = review::Saved::parse(file().value()).value();
  EXPECT_EQ(saved, (review::Saved{1, kRoot, {{"a.md", "second"}}}));

  reviews.lock().end("a.md");
  EXPECT_EQ(file(), std::nullopt);
  EXPECT_TRUE(set().lock().baselines().empty()) << "a fresh set finds no file";
}

TEST_F(ReviewsTest, ChangesThatChangeNothingWriteNothing) {
  const Reviews reviews = set();
  Pending pending = reviews.lock();
  pending.start("a.md", "base");
  // A marker in the file shows whether any later call rewrote it.
  put("marker");
  // None of these three calls alters an entry: b.md has no baseline, nothing lies at or under b,
  // and set_all repeats what a.md already holds.
  pending.end("b.md");
  pending.moved("b", "c");
  const std::vector<std::pair<std::string, std::string>> same{{"a.md", "base"}};
  pending.set_all(same);
  EXPECT_EQ(file(), "marker");

  // n.md comes twice and the later text wins; this real change overwrites the marker.
  const std::vector<std::pair<std::string, std::string>> changed{
      {"a.md", "base"}, {"n.md", "new"}, {"n.md", "newer"}};
  pending.set_all(changed);
  EXPECT_EQ(review::Saved::parse(file().value())->baselines,
            (Baselines{{"a.md", "base"}, {"n.md", "newer"}}));
}

TEST_F(ReviewsTest, MovedCarriesTheSubtreeOnly) {
  const Reviews reviews = set();
  Pending pending = reviews.lock();
  // Moving a to b turns a into b and a/x.md into b/x.md, which replaces the stale entry. In byte
  // order "a b/y.md" sorts between a and a/x.md, as a space comes before a slash, so a scan that
  // stops at the first mismatch would miss a/x.md.
  const std::vector<std::pair<std::string, std::string>> start{
      {"a", "1"}, {"a/x.md", "2"}, {"a b/y.md", "3"}, {"ab.md", "4"}, {"b/x.md", "stale"}};
  pending.set_all(start);
  pending.moved("a", "b");
  const Baselines expected{{"a b/y.md", "3"}, {"ab.md", "4"}, {"b", "1"}, {"b/x.md", "2"}};
  EXPECT_EQ(pending.baselines(), expected);
  EXPECT_EQ(review::Saved::parse(file().value())->baselines, expected);
}

TEST_F(ReviewsTest, RemoveLeavesSavingToTheCaller) {
  const Reviews reviews = set();
  Pending pending = reviews.lock();
  pending.start("a.md", "1");
  pending.start("b.md", "2");
  EXPECT_TRUE(pending.remove("a.md"));
  EXPECT_FALSE(pending.remove("a.md"));
  EXPECT_EQ(pending.remove_if([](const std::string& p) { return p == "b.md"; }), 1u);
  // The set is empty by now, yet the file stays: remove and remove_if change memory only, and
  // save() on an empty set deletes the file.
  EXPECT_TRUE(file().has_value());
  pending.save();
  EXPECT_EQ(file(), std::nullopt);
}

TEST(ReviewsInMemory, IsAnEmptyPlaceholder) {
  const Reviews reviews = Reviews::in_memory();
  EXPECT_EQ(reviews.file(), "reviews.json");
  EXPECT_EQ(reviews.project(), "");
  Pending pending = reviews.lock();
  EXPECT_TRUE(pending.baselines().empty());
  pending.start("a.md", "x");
  EXPECT_TRUE(reviews.store()->read("reviews.json").has_value());
}

TEST(ReviewsOnDisk, SavesAtomicallyAndReloadsInAFreshSet) {
  testing::TempFolder folder;
  const std::shared_ptr<Store> store = DiskStore::open(folder.path()).value();
  {
    // The Reviews is a temporary that ends with this statement, so the Pending has to keep the set
    // and its lock alive by itself.
    Pending pending = Reviews(kFile, kRoot, store).lock();
    pending.start("notes.md", "before\n");
  }
  EXPECT_EQ(Reviews(kFile, kRoot, store).lock().baselines(), (Baselines{{"notes.md", "before\n"}}));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{kFile}) << "no temporary file is left behind";
}

TEST(ReviewsLock, IsHeldForTheLifeOfThePending) {
  const Reviews reviews = Reviews::in_memory();
  std::vector<int> order;
  std::thread other;
  {
    Pending pending = reviews.lock();
    other = std::thread([&] {
      Pending later = reviews.lock();
      order.push_back(2);
    });
    // Gives the other thread time to reach lock(). Without the lock it would push 2 first; a slow
    // start can only hide that, never fail a working lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    order.push_back(1);
  }
  // Joining after the block matters: inside it, the other thread would still wait for the lock and
  // join() would never return.
  other.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace corvalen
