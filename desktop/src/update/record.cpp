/*
 * Keeps the account of one update on disk, from the start of an install to its outcome. A record
 * is written as JSON through a partial file and a rename, and Record::read turns a file it cannot
 * read or parse into no record at all. The file form and the value form are both built from the
 * one member list made here, so they carry the same keys. Afterwards settle judges a record still
 * marked installing by the running build's commit and the recorded exit code, then writes the
 * outcome back.
 */
#include "corvalen/update/record.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <array>
#include <utility>

#include <fmt/format.h>

#include "corvalen/fd.hpp"
#include "corvalen/files.hpp"
#include "corvalen/rfc3339.hpp"
#include "corvalen/text.hpp"
#include "update/members.hpp"

namespace corvalen {

namespace fs = std::filesystem;

namespace {

// Indexed by the numeric value of record::Status, so the order must match the enum; read_status
// and record::name both depend on it.
constexpr std::array<std::string_view, 3> status_names = {"installing", "installed", "failed"};

// The position found in status_names is cast straight to the enum: the second name, "installed",
// gives the value 1.
json::Read<record::Status> read_status(const json::Value& value) {
  auto index = json::read_variant_name(value, status_names);
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  return static_cast<record::Status>(*index);
}

json::Read<std::optional<std::int32_t>> read_optional_i32(const json::Value& value) {
  if (value.is_null()) {
    return std::optional<std::int32_t>();
  }
  auto n = json::read_i32(value);
  if (!n) {
    return std::unexpected(std::move(n.error()));
  }
  return std::optional<std::int32_t>(*n);
}

// `from` and `to` as the nested records of the file form; the optional keys only when set.
update::Members members(const Record& record) {
  update::Members out;
  out.emplace_back("from", update::members(record.from));
  out.emplace_back("to", update::members(record.to));
  out.emplace_back("startedAt", json::Value(record.started_at));
  out.emplace_back("backup", json::Value(record.backup));
  out.emplace_back("status", json::Value(record::name(record.status)));
  // The test is on the optional and not on the number, so an exit code of 0 is still written;
  // settle needs to tell 0 from no report.
  if (record.installer_exit) {
    out.emplace_back("installerExit", json::Value(*record.installer_exit));
  }
  if (record.error) {
    out.emplace_back("error", json::Value(*record.error));
  }
  if (record.finished_at) {
    out.emplace_back("finishedAt", json::Value(*record.finished_at));
  }
  return out;
}

}  // namespace

namespace record {
// Precondition: `status` is one of the three named values, since it is used as an index as it
// stands.
std::string_view name(Status status) {
  return status_names[static_cast<std::size_t>(status)];
}
}  // namespace record

Record Record::installing(Build from, Candidate to, const fs::path& backup) {
  return {.from = std::move(from),
          .to = std::move(to),
          .started_at = update::timestamp_now(),
          .backup = text::lossy_utf8(backup.native())};
}

// Changes the record in memory only; the caller has to write it for the file to show the failure.
void Record::fail(std::string message) {
  status = record::Status::failed;
  error = std::move(message);
  finished_at = update::timestamp_now();
}

std::optional<Record> Record::read(const fs::path& path) {
  auto text = files::read(path);
  // The UTF-8 test comes last because it dereferences both layers, the result of the read and the
  // contents inside it.
  if (!text || !*text || !text::is_utf8(**text)) {
    return std::nullopt;
  }
  auto record = parse(**text);
  if (!record) {
    return std::nullopt;
  }
  return std::move(*record);
}

json::Read<Record> Record::parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  Record record;
  // The flag is true for the five keys that members() adds unconditionally and false for the three
  // it leaves out when unset, so the two lists have to change together.
  const std::array<json::Field, 8> fields = {
      json::into("from", true, record.from, Build::read),
      json::into("to", true, record.to, Candidate::read),
      json::into("startedAt", true, record.started_at, json::read_string),
      json::into("backup", true, record.backup, json::read_string),
      json::into("status", true, record.status, read_status),
      json::into("installerExit", false, record.installer_exit, read_optional_i32),
      json::into("error", false, record.error, json::read_optional_string),
      json::into("finishedAt", false, record.finished_at, json::read_optional_string),
  };
  return json::read_as<Record>(*value, "struct Record", fields, record, nullptr,
                               json::Duplicates::refuse);
}

std::string Record::to_text() const {
  json::PrettyWriter writer;
  update::write(writer, members(*this));
  return writer.take();
}

json::Value Record::to_json() const {
  return update::to_value(members(*this));
}

IoResult<void> Record::write(const fs::path& path) const {
  // For a path ending in update.json this gives update.json.partial in the same folder, so the
  // rename stays within one file system and replaces the old record in one step.
  fs::path partial = path;
  partial.replace_extension("json.partial");
  {
    // Owner-only like every other file of the configuration folder.
    const Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      return std::unexpected(IoError::last_os_error());
    }
    // A failed write returns before the rename, so the previous record stays in place; the next
    // attempt truncates the partial file.
    if (auto written = files::write_all(fd.get(), to_text()); !written) {
      return written;
    }
  }
  if (::rename(partial.c_str(), path.c_str()) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

namespace update {

std::string timestamp(std::uint64_t seconds) {
  return rfc3339::format(seconds);
}

std::string timestamp_now() {
  return timestamp(rfc3339::now());
}

namespace {

// Why an install that did not come out as the running build failed.
std::string failure(const Record& record, const Build& running) {
  // The order matters: the exit code must be present before it is dereferenced, and the last
  // message is left for an exit code of 0 where the commit did not match.
  if (!record.installer_exit) {
    return "the updater never reported the installer finishing";
  }
  if (*record.installer_exit != 0) {
    return fmt::format("the installer stopped with exit code {}", *record.installer_exit);
  }
  return fmt::format("the app that opened is {}, not the build that was installed",
                     running.commit.value_or("a development build"));
}

}  // namespace

// Once an outcome has been written, the status is no longer installing and later calls leave the
// record alone.
void settle(const fs::path& config_dir, const Build& running) {
  const fs::path path = config_dir / record_file;
  auto record = Record::read(path);
  if (!record || record->status != record::Status::installing) {
    return;
  }
  // An empty exit code does not equal 0, and a running build without a commit cannot match, so
  // both count as failed; so does a matching commit with exit code 3.
  const bool installed =
      running.commit && *running.commit == record->to.commit && record->installer_exit == 0;
  if (installed) {
    record->status = record::Status::installed;
  } else {
    record->status = record::Status::failed;
    // An error recorded earlier is kept in preference to the general one from failure(), and a
    // finish time is kept in the same way below.
    if (!record->error) {
      record->error = failure(*record, running);
    }
  }
  if (!record->finished_at) {
    record->finished_at = timestamp_now();
  }
  (void)record->write(path);
}

}  // namespace update

}  // namespace corvalen
