// Sorting the directory: six orders, stable, compacting pages.
#include "modem/dir_fixture.h"
#include "support/fake_disk.h"

namespace {

struct Row {
  const char* name;
  const char* number;
  uint32_t baud;
  int calls;
  uint32_t minutes;
  const char* date;
};

// Spreads rows over pages of `per_page` entries.
Bytes file_of(const std::vector<Row>& rows, int per_page) {
  Bytes all;
  for (size_t i = 0; i < rows.size(); i += size_t(per_page)) {
    int n = int(std::min(rows.size() - i, size_t(per_page)));
    Bytes page = raw_page(n, 0x1234);
    for (int s = 0; s < n; s++) {
      const Row& r = rows[i + size_t(s)];
      raw_entry(page, s + 1, r.name, r.number, r.baud, r.calls, r.minutes, r.date);
    }
    all.insert(all.end(), page.begin(), page.end());
  }
  return all;
}

}  // namespace

TEST_F(DirTest, SortOrdersWithTheirTies) {
  // Two entries named DUP tell a stable sort from an unstable one: the
  // number field records their original order.
  const std::vector<Row> rows = {
      {"delta", "555-4", 2400, 3, 10, "12-01-90"}, {"DUP", "1-first", 9600, 3, 50, " 1-05-90"},
      {"alpha", "555-1", 300, 9, 10, " 9-30-89"},  {"DUP", "2-second", 9600, 3, 50, ""},
      {"Charlie", "555-3", 115200, 0, 0, "10-15-89"},
  };
  struct Case {
    int order;
    std::vector<std::string> names_then_numbers;
  };
  const Case cases[] = {
      {1, {"Charlie", "DUP", "DUP", "alpha", "delta", "555-3", "1-first", "2-second", "555-1", "555-4"}},
      {2, {"DUP", "DUP", "alpha", "Charlie", "delta", "1-first", "2-second", "555-1", "555-3", "555-4"}},
      // Year first; a one-digit month (leading blank) before a two-digit one; never called first.
      {3, {"DUP", "alpha", "Charlie", "DUP", "delta", "2-second", "555-1", "555-3", "1-first", "555-4"}},
      {4, {"Charlie", "DUP", "DUP", "delta", "alpha", "555-3", "1-first", "2-second", "555-4", "555-1"}},
      {5, {"alpha", "DUP", "DUP", "delta", "Charlie", "555-1", "1-first", "2-second", "555-4", "555-3"}},
      {6, {"DUP", "DUP", "alpha", "delta", "Charlie", "1-first", "2-second", "555-1", "555-4", "555-3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    write_file(file_of(rows, 2));
    ASSERT_EQ(directory_sort(c.order), 0);
    Bytes b = read_file();
    ASSERT_EQ(b.size(), size_t(DIR_PAGE_SIZE));
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[2] | b[3] << 8, 0x1234);  // page 0's reserved word travels
    std::vector<std::string> got;
    for (int s = 0; s < 5; s++) got.emplace_back(reinterpret_cast<const char*>(&b[4 + s * 160 + 1]));
    for (int s = 0; s < 5; s++) got.emplace_back(reinterpret_cast<const char*>(&b[4 + s * 160 + 87]));
    EXPECT_EQ(got, c.names_then_numbers);
  }
}

TEST_F(DirTest, SortCompactsPagesAndDropsAPartialTail) {
  Bytes p0 = raw_page(16), p1 = raw_page(0), p2 = raw_page(1);
  for (int s = 1; s <= 16; s++) raw_entry(p0, s, std::string(1, char('a' + s)).c_str());
  raw_entry(p2, 1, "A");
  p0[4] = MARK_SET;  // a mark travels with its entry
  write_file(concat({p0, p1, p2, Bytes(100, 7)}));
  phone_dir.last_slot = 3;
  ASSERT_EQ(directory_sort(1), 0);
  EXPECT_EQ(read_file().size(), size_t(2 * DIR_PAGE_SIZE));
  auto first = names_on_page(0), second = names_on_page(1);
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(first[0], "A");
  EXPECT_EQ(first[1], "b");
  EXPECT_EQ(second, std::vector<std::string>{"q"});
  EXPECT_EQ(read_file()[4 + 160], MARK_SET);
  EXPECT_EQ(phone_dir.last_slot, 0);  // positions changed: the last entry is forgotten
  struct stat st{};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DirTest, SortOfNothingChangesNothing) {
  EXPECT_NE(directory_sort(1), 0);  // no file
  write_file(raw_page(0));
  EXPECT_NE(directory_sort(1), 0);
  EXPECT_EQ(read_file(), raw_page(0));
  EXPECT_NE(directory_sort(7), 0);
}

// A sort the disk cannot store, whole or at its close, leaves the
// directory as it was, with nothing beside it.
TEST_F(DirTest, SortOnAFullDiskLeavesTheDirectoryAsItWas) {
  const std::vector<Row> rows = {{"zulu", "1", 2400, 0, 0, ""}, {"alpha", "2", 2400, 0, 0, ""},
                                 {"mike", "3", 2400, 0, 0, ""}};
  const Bytes before = file_of(rows, 1);  // three pages: the sort makes one
  for (FakeDisk full : {FakeDisk{0, 0, false}, FakeDisk{DIR_PAGE_SIZE / 2, 0, false}, FakeDisk{-1, 0, true}}) {
    SCOPED_TRACE(full.room);
    write_file(before);
    {
      FakeDiskInstalled installed(full);
      EXPECT_NE(directory_sort(1), 0);
    }
    EXPECT_EQ(read_file(), before);
    EXPECT_NE(access((path() + ".new").c_str(), F_OK), 0);
  }
  ASSERT_EQ(directory_sort(1), 0);  // and with room it sorts
  EXPECT_EQ(names_on_page(0), (std::vector<std::string>{"alpha", "mike", "zulu"}));
}
