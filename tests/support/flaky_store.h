// A journal server that a test can stop, restart and cut off at will, for
// tests of what a long-lived front end does when its server connection is
// lost. Its data is a local journal file; each connection is a FlakyStore
// passing every call through to it until the server is restarted or
// stopped (from then on the connection fails every call, as a broken
// connection does), or until a call meets the fault the test armed. Every
// failure is kUnavailable with kLostMessage or kConnectMessage, the
// convention of a server backend.
#ifndef JOTLINE_TESTS_SUPPORT_FLAKY_STORE_H_
#define JOTLINE_TESTS_SUPPORT_FLAKY_STORE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/sqlite/store.h"
#include "journal/store.h"

namespace jot::testing {

inline constexpr char kLostMessage[] = "server fake: server closed the connection unexpectedly";
inline constexpr char kConnectMessage[] = "server fake: connection refused";

class FakeServer {
 public:
  // What the next store call meets.
  enum class Fault {
    kNone,
    kLostBeforeSent,  // the connection breaks before the call reaches the data
    kLostAfterDone,   // the call is done, then the connection breaks before the answer
  };

  // `file`: the local journal that holds the server's data.
  explicit FakeServer(std::string file) : file_(std::move(file)) {}

  // A new connection, or kConnectMessage while the server is down.
  absl::StatusOr<std::unique_ptr<journal::Store>> Connect();

  void Stop() {
    down_ = true;
    ++epoch_;
  }
  void Start() { down_ = false; }
  // Every connection made so far is cut off; new ones work.
  void Restart() { ++epoch_; }
  // The next store call, on any connection, meets `fault`; later ones do
  // not. A settings read or write is not such a call (it fails only on a
  // connection cut off), so a fault armed for an add meets the add itself,
  // not the read of the journal's naming before it.
  void Arm(Fault fault) { fault_ = fault; }

  int connects() const { return connects_; }
  // Store calls that reached the data.
  int calls() const { return calls_; }

 private:
  friend class FlakyStore;

  std::string file_;
  bool down_ = false;
  int epoch_ = 0;
  Fault fault_ = Fault::kNone;
  int connects_ = 0;
  int calls_ = 0;
};

class FlakyStore final : public journal::Store {
 public:
  FlakyStore(FakeServer& server, std::unique_ptr<journal::Store> data)
      : server_(server), epoch_(server.epoch_), data_(std::move(data)) {}

  absl::Status Close() override { return data_->Close(); }
  absl::Status Backup(std::string_view destination) override {
    return Pass([&] { return data_->Backup(destination); });
  }
  absl::StatusOr<bool> InsertEntry(const journal::Entry& entry) override {
    return Pass([&] { return data_->InsertEntry(entry); });
  }
  absl::StatusOr<bool> FindEntry(std::string_view id, journal::Entry* entry) override {
    return Pass([&] { return data_->FindEntry(id, entry); });
  }
  absl::StatusOr<bool> FindEntryByEventKey(std::string_view project, std::string_view event_key,
                                           journal::Entry* entry) override {
    return Pass([&] { return data_->FindEntryByEventKey(project, event_key, entry); });
  }
  absl::Status ReadEntries(const journal::EntryQueryPlan& plan,
                           std::vector<journal::Entry>* page) override {
    return Pass([&] { return data_->ReadEntries(plan, page); });
  }
  absl::StatusOr<journal::SearchIndexBuild> BuildSearchIndex(
      const std::function<void(int64_t, int64_t)>& progress) override {
    return Pass([&] { return data_->BuildSearchIndex(progress); });
  }
  absl::StatusOr<journal::SearchIndexBuild> RebuildSearchIndex(
      const std::function<void(int64_t, int64_t)>& progress) override {
    return Pass([&] { return data_->RebuildSearchIndex(progress); });
  }
  absl::StatusOr<bool> InsertTodo(const journal::Todo& todo,
                                  journal::OnConflict on_conflict) override {
    return Pass([&] { return data_->InsertTodo(todo, on_conflict); });
  }
  absl::StatusOr<bool> FindTodo(std::string_view id, journal::Todo* todo) override {
    return Pass([&] { return data_->FindTodo(id, todo); });
  }
  absl::StatusOr<bool> UpdateTodo(std::string_view id,
                                  const journal::TodoChanges& changes) override {
    return Pass([&] { return data_->UpdateTodo(id, changes); });
  }
  absl::StatusOr<bool> SetTodoCompletion(std::string_view id,
                                         const std::optional<std::string>& completed_at) override {
    return Pass([&] { return data_->SetTodoCompletion(id, completed_at); });
  }
  absl::Status ReadTodos(const journal::TodoQueryPlan& plan,
                         std::vector<journal::Todo>* todos) override {
    return Pass([&] { return data_->ReadTodos(plan, todos); });
  }
  absl::Status InTransaction(const std::function<absl::Status()>& work) override {
    return Pass([&] { return data_->InTransaction(work); });
  }
  std::string_view Backend() const override { return data_->Backend(); }
  std::string DisplayName() const override { return data_->DisplayName(); }
  absl::StatusOr<std::optional<std::string>> ReadSetting(std::string_view name) override {
    if (epoch_ != server_.epoch_) return Lost();
    ++server_.calls_;
    return data_->ReadSetting(name);
  }
  absl::Status WriteSetting(std::string_view name, std::string_view value) override {
    if (epoch_ != server_.epoch_) return Lost();
    ++server_.calls_;
    return data_->WriteSetting(name, value);
  }

 private:
  template <typename Work>
  auto Pass(const Work& work) -> decltype(work()) {
    if (epoch_ != server_.epoch_) return Lost();
    const FakeServer::Fault fault = std::exchange(server_.fault_, FakeServer::Fault::kNone);
    if (fault == FakeServer::Fault::kLostBeforeSent) {
      server_.Restart();
      return Lost();
    }
    ++server_.calls_;
    auto result = work();
    if (fault == FakeServer::Fault::kLostAfterDone) {
      server_.Restart();
      return Lost();
    }
    return result;
  }
  static absl::Status Lost() { return absl::UnavailableError(kLostMessage); }

  FakeServer& server_;
  int epoch_;
  std::unique_ptr<journal::Store> data_;
};

inline absl::StatusOr<std::unique_ptr<journal::Store>> FakeServer::Connect() {
  if (down_) return absl::UnavailableError(kConnectMessage);
  absl::StatusOr<std::unique_ptr<journal::SqliteStore>> data = journal::SqliteStore::Open(file_);
  if (!data.ok()) return data.status();
  ++connects_;
  return std::unique_ptr<journal::Store>(std::make_unique<FlakyStore>(*this, std::move(*data)));
}

}  // namespace jot::testing

#endif  // JOTLINE_TESTS_SUPPORT_FLAKY_STORE_H_
