// Direct access to a local journal file for tests: reading what the program
// stored, seeding many rows at once, holding a lock, or damaging a journal on
// purpose. Tests reach SQLite only through this, so that each of them says
// what it does to the file rather than how the C API is driven.
#ifndef JOTLINE_TESTS_SUPPORT_SQLITE_FILE_H_
#define JOTLINE_TESTS_SUPPORT_SQLITE_FILE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

struct sqlite3;

namespace jot::testing {

// Rows of a result as text; NULL is nullopt.
using SqlRow = std::vector<std::optional<std::string>>;
using SqlRows = std::vector<SqlRow>;

// One connection to an existing file, closed when the object goes away. A
// missing file is an error: nothing is created.
class SqliteFile {
 public:
  enum class Access { kReadOnly, kReadWrite };

  static absl::StatusOr<SqliteFile> Open(const std::string& path,
                                         Access access = Access::kReadWrite);
  // As Open, failing the current test (and returning nullopt) on an error.
  static std::optional<SqliteFile> OpenOrFail(const std::string& path,
                                              Access access = Access::kReadWrite);

  SqliteFile(SqliteFile&&) noexcept;
  SqliteFile& operator=(SqliteFile&&) noexcept;
  ~SqliteFile();

  // Runs `sql`, which may hold several statements. Fails with SQLite's
  // message.
  absl::Status Execute(std::string_view sql);
  // Runs the one statement `sql` once for each row of `rows`, binding the
  // row's values as text to ?1, ?2, ..., all in one transaction.
  absl::Status InsertRows(std::string_view sql, const std::vector<std::vector<std::string>>& rows);
  // The rows of the one statement `sql`, with `params` bound as text.
  absl::StatusOr<SqlRows> Query(std::string_view sql, const std::vector<std::string>& params = {});
  // The one value of a query that returns one row of one column.
  absl::StatusOr<std::string> QueryValue(std::string_view sql);

 private:
  explicit SqliteFile(sqlite3* db) : db_(db) {}
  struct Close {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Close> db_;
};

// What `PRAGMA integrity_check` says of the file ("ok" for a sound one), or
// why it could not be asked.
std::string IntegrityCheck(const std::string& path);

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_SQLITE_FILE_H_
