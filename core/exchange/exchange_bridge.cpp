/*
 * Registers the import, export and backup operations on the bridge dispatcher. Each call is posted
 * to the engine; heavy work such as building archives, sealing, reading uploads and parsing runs
 * through engine->background, whose second callback receives the result and replies. One Shared
 * object, held by every handler, carries the context, the dispatcher for progress events and the
 * parsed imports kept between "parseImport" and "runImport" under handles such as "import-1".
 * Imports take two calls: parse uploads into a reading and answer with a summary, then run that
 * reading into a chosen target. A backup restore decrypts, parses and runs in one call.
 */
#include "core/exchange/exchange_bridge.h"

#include "core/crypto/envelope.h"
#include "core/exchange/archive_export.h"
#include "core/exchange/backup.h"
#include "core/exchange/import/import_files.h"
#include "core/exchange/import_driver.h"
#include "core/notes/repo.h"
#include "core/zip/zip_reader.h"
#include "core/zip/zip_writer.h"

#include <map>
#include <set>

namespace vd::exchange {
namespace {

// Lives as long as any registered handler or pending callback holds the shared_ptr.
struct Shared {
  ExchangeContext context;
  // Set from the dispatcher passed at registration, which must outlive every handler using it.
  bridge::Dispatcher* dispatcher = nullptr;
  // Readings waiting for the user to choose a target, by handle. Engine thread only.
  std::map<std::string, std::shared_ptr<ImportResult>> readings;
  // Handles count up from 1 for the life of this registration.
  int nextReading = 1;

  // Resolved on every call, so an operation sees whichever workspace is open at that moment, or
  // null when none is or no resolver was given.
  notes::Repo* repo() const { return context.current ? context.current().repo : nullptr; }
  void progress(const char* task, std::size_t done, std::size_t total) const {
    dispatcher->emit("exchange:progress", {{"task", task}, {"done", done}, {"total", total}});
  }
};

Error noSession() { return Error::make("no_session", "no workspace is open"); }

// With notebooks true, collects notebook names; otherwise, tag names; the summary reports only the
// counts.
std::set<std::string> distinct(const std::vector<ImportItem>& items, bool notebooks) {
  std::set<std::string> out;
  for (const auto& item : items) {
    if (notebooks && item.notebook) out.insert(*item.notebook);
    if (!notebooks) out.insert(item.tags.begin(), item.tags.end());
  }
  return out;
}

// What the dialog shows of a reading: counts and the items without their documents.
json summaryOf(const std::string& handle, const ImportResult& result) {
  json items = json::array();
  std::size_t images = 0;
  std::size_t skippedResources = 0;
  bool truncated = false;
  for (const auto& item : result.items) {
    images += item.images.size();
    skippedResources += static_cast<std::size_t>(item.skippedResources);
    truncated = truncated || item.truncated;
    items.push_back({{"title", item.title},
                     {"notebook", item.notebook ? json(*item.notebook) : json(nullptr)},
                     {"source", item.source}});
  }
  return {{"handle", handle},
          {"kind", result.kind},
          {"count", result.items.size()},
          {"items", items},
          {"images", images},
          {"notebooks", distinct(result.items, true).size()},
          {"tags", distinct(result.items, false).size()},
          {"skipped", result.skipped},
          {"capped", result.capped},
          {"skippedResources", skippedResources},
          {"truncated", truncated}};
}

// Every entry must name a transfer that still exists, or the whole call fails; a "name" string
// replaces the stored name on the local copy used below.
Result<std::vector<InputFile>> uploadedFiles(const Transfers& transfers, const json& list) {
  if (!list.is_array()) return Error::make("invalid", "files must be a list");
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  std::vector<TransferFile> found;
  for (const json& f : list) {
    if (!f.is_object() || !f.value("id", json()).is_string()) return Error::make("invalid", "each file needs an id");
    auto file = transfers.find(f["id"].get<std::string>());
    if (!file) return Error::make("not_found", "an uploaded file is gone");
    const std::string name = f.value("name", json()).is_string() ? f["name"].get<std::string>() : file->name;
    file->name = name;
    sizes.emplace_back(name, file->size);
    found.push_back(*file);
  }
  // Over-sized archives are refused before any of them is read.
  VD_TRY_VOID(checkZipSizes(sizes));
  // found and list were filled in the same order with no entry skipped, so found[i] belongs to
  // list[i]; "path" is used only when it is a non-empty string, otherwise the name.
  std::vector<InputFile> files;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const json& f = list[i];
    const std::string path = f.value("path", json()).is_string() ? f["path"].get<std::string>() : found[i].name;
    files.push_back({found[i].name, path.empty() ? found[i].name : path, VD_TRY(transfers.read(found[i].id))});
  }
  return files;
}

// The backup's archive made ready for the importers: "events.ics" set aside, the README left
// out, the rest stored as one uncompressed archive.
struct OpenedBackup {
  std::string archive;
  std::optional<std::string> events;
};

// Each entry is read under one shared expansion budget and the import size limit per entry; the
// rest is rewritten with Store, since it is only read back in memory. A repeated "events.ics"
// keeps the last copy.
Result<OpenedBackup> unpackBackup(const std::string& file, const std::string& passphrase) {
  std::string payload = VD_TRY(openBackup(file, passphrase));
  auto reader = zip::ZipReader::fromMemory(std::move(payload));
  if (!reader.ok()) return Error::make("format", "The backup holds no readable archive.");
  zip::ExpansionBudget budget;
  zip::ZipWriter writer = VD_TRY(zip::ZipWriter::create());
  OpenedBackup out;
  for (const zip::Entry& entry : reader->entries()) {
    if (entry.directory || entry.name == "README.txt") continue;
    std::string data = VD_TRY(reader->read(entry, kImportLimits.maxZipBytes, &budget));
    if (entry.name == "events.ics") {
      out.events = std::move(data);
      continue;
    }
    VD_TRY_VOID(writer.add(entry.name, std::move(data), zip::Compression::Store));
  }
  out.archive = VD_TRY(writer.finish());
  return out;
}

// The media fetcher is taken once; progress events carry the task name given here, "export" or
// "backup".
ExportOptions exportOptions(const std::shared_ptr<Shared>& shared, const char* task) {
  ExportOptions options;
  options.nowMs = shared->context.clock->nowMs();
  if (shared->context.media) options.fetch = shared->context.media();
  options.onProgress = [shared, task](std::size_t done, std::size_t total) { shared->progress(task, done, total); };
  return options;
}

// Notes are collected on the engine thread before the background task starts; the task holds them
// and the options by copy or shared_ptr while it builds and uploads the file.
void exportTo(const std::shared_ptr<Shared>& shared, bool enex, bridge::Reply reply) {
  notes::Repo* repo = shared->repo();
  if (repo == nullptr) return reply(noSession());
  ExportOptions options = exportOptions(shared, "export");
  auto notes = std::make_shared<std::vector<ExportNote>>(collectExportNotes(*repo));
  shared->context.engine->background(
      [shared, notes, options, enex]() -> Result<json> {
        ExportResult made = VD_TRY(enex ? exportEnex(*notes, options) : exportMarkdownZip(*notes, options));
        const std::string name = exportName(options.nowMs, enex ? ".enex" : ".zip");
        const TransferFile file = VD_TRY(shared->context.transfers->put(
            name, enex ? "application/enex+xml" : "application/zip", made.bytes));
        return json{{"id", file.id}, {"name", file.name}, {"count", made.count}, {"size", file.size}};
      },
      [reply](Result<json> result) { reply(std::move(result)); });
}

// One note as a Markdown or HTML file with its pictures and voice notes embedded. The file
// comes back whole: it is small enough to hand to the save dialog or the browser's download.
void exportOneNote(const std::shared_ptr<Shared>& shared, const json& args, bridge::Reply reply) {
  notes::Repo* repo = shared->repo();
  if (repo == nullptr) return reply(noSession());
  auto id = bridge::stringArg(args, 0, "noteId");
  if (!id.ok()) return reply(id.takeError());
  auto format = bridge::stringArg(args, 1, "format");
  if (!format.ok()) return reply(format.takeError());
  if (*format != "md" && *format != "html") return reply(Error::make("invalid", "format must be \"md\" or \"html\""));
  auto note = repo->getNote(*id);
  if (!note.ok()) return reply(note.takeError());
  // A missing record and a deleted one both answer not_found.
  if (!*note || (**note).value("deleted", false)) return reply(Error::make("not_found", "notes/" + *id + " not found"));
  // A note that stays sealed has no text to write; its envelope is no export.
  if (crypto::isEnvelopeV1((**note).value("body", json()))) return reply(Error::make("LOCKED", "vault locked", {{"locked", true}, {"reason", "locked"}}));
  const notes::ExportFormat kind = *format == "md" ? notes::ExportFormat::Markdown : notes::ExportFormat::Html;
  notes::MediaFetch fetch = shared->context.media ? shared->context.media() : notes::MediaFetch();
  shared->context.engine->background(
      [note = std::move(**note), kind, fetch]() -> Result<json> {
        notes::ExportedNote file = notes::exportNote(note, kind, fetch);
        json out = file.toJson();
        out["mime"] = file.mime;
        out["content"] = std::move(file.content);
        return out;
      },
      [reply](Result<json> result) { reply(std::move(result)); });
}

}  // namespace

// add wraps each operation so the dispatcher's call only posts it to the engine, copying op and
// args into the task; engine is captured by reference, so it must outlive these dispatcher
// entries.
void registerExchangeOperations(bridge::Dispatcher& dispatcher, ExchangeContext context) {
  auto shared = std::make_shared<Shared>();
  shared->context = std::move(context);
  shared->dispatcher = &dispatcher;
  Engine& engine = *shared->context.engine;
  const auto add = [&](const char* name, std::function<void(const json& args, bridge::Reply reply)> op) {
    dispatcher.add(name, [&engine, op = std::move(op)](const json& args, bridge::Reply reply) {
      engine.post([op, args, reply = std::move(reply)] { op(args, reply); });
    });
  };

  add("exchange.exportMarkdown", [shared](const json&, bridge::Reply reply) { exportTo(shared, false, std::move(reply)); });
  add("exchange.exportEnex", [shared](const json&, bridge::Reply reply) { exportTo(shared, true, std::move(reply)); });
  add("exchange.exportNote", [shared](const json& args, bridge::Reply reply) { exportOneNote(shared, args, std::move(reply)); });

  add("exchange.parseImport", [shared](const json& args, bridge::Reply reply) {
    if (shared->repo() == nullptr) return reply(noSession());
    ImportOptions options;
    // An optional second argument's "source" string is passed on to the parser.
    if (args.size() > 1 && args[1].is_object() && args[1].value("source", json()).is_string()) {
      options.source = args[1]["source"].get<std::string>();
    }
    const json list = args.empty() ? json() : args[0];
    // The handle is taken before the work starts but stored only if parsing succeeds.
    const std::string handle = "import-" + std::to_string(shared->nextReading++);
    shared->context.engine->background(
        [shared, list, options]() -> Result<std::shared_ptr<ImportResult>> {
          auto files = uploadedFiles(*shared->context.transfers, list);
          // The uploads have served their purpose, read or not.
          for (const json& f : list.is_array() ? list : json::array()) {
            if (f.is_object() && f.value("id", json()).is_string()) shared->context.transfers->remove(f["id"].get<std::string>());
          }
          if (!files.ok()) return files.takeError();
          ImportResult result = VD_TRY(parseImportFiles(std::move(*files), options));
          return std::make_shared<ImportResult>(std::move(result));
        },
        [shared, handle, reply](Result<std::shared_ptr<ImportResult>> result) {
          if (!result.ok()) return reply(result.takeError());
          // The reading stays until runImport or discard removes it.
          shared->readings[handle] = *result;
          reply(summaryOf(handle, **result));
        });
  });

  add("exchange.runImport", [shared](const json& args, bridge::Reply reply) {
    notes::Repo* repo = shared->repo();
    if (repo == nullptr) return reply(noSession());
    // A missing or non-string handle becomes "", which matches no reading.
    const std::string handle = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    const auto it = shared->readings.find(handle);
    if (it == shared->readings.end()) return reply(Error::make("not_found", "that reading is gone; read the files again"));
    auto target = ImportTarget::fromJson(args.size() > 1 ? args[1] : json());
    if (!target.ok()) return reply(target.takeError());
    // The reading is erased before the import, so a handle runs at most once; the local shared_ptr
    // keeps it alive while its items are moved out.
    auto reading = it->second;
    shared->readings.erase(it);
    runImport(*repo, shared->context.images ? shared->context.images() : nullptr, std::move(reading->items), *target,
              *shared->context.engine,
              [shared](std::size_t done, std::size_t total) { shared->progress("import", done, total); },
              [reply](Result<ImportOutcome> outcome) {
                if (!outcome.ok()) return reply(outcome.takeError());
                reply(outcome->toJson());
              });
  });

  // The one id is tried both as a transfer and as a reading handle, so this call drops either an
  // upload or an unused reading.
  add("exchange.discard", [shared](const json& args, bridge::Reply reply) {
    const std::string id = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    shared->context.transfers->remove(id);
    shared->readings.erase(id);
    reply(json(nullptr));
  });

  add("exchange.buildBackup", [shared](const json& args, bridge::Reply reply) {
    notes::Repo* repo = shared->repo();
    if (repo == nullptr) return reply(noSession());
    // A missing passphrase becomes "", which sealBackup rejects as too short.
    const std::string pass = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    ExportOptions options = exportOptions(shared, "backup");
    auto notes = std::make_shared<std::vector<ExportNote>>(collectExportNotes(*repo));
    // The archive and the key derivation both run on the worker pool.
    shared->context.engine->background(
        [shared, notes, options, pass]() -> Result<json> {
          ExportResult archive = VD_TRY(exportMarkdownZip(*notes, options));
          std::string sealed = VD_TRY(sealBackup(archive.bytes, pass));
          const TransferFile file = VD_TRY(
              shared->context.transfers->put(backupName(options.nowMs), "application/octet-stream", sealed));
          // "events" is always 0 in this answer.
          return json{{"id", file.id}, {"name", file.name}, {"notes", archive.count}, {"events", 0}, {"size", file.size}};
        },
        [reply](Result<json> result) { reply(std::move(result)); });
  });

  add("exchange.restoreBackup", [shared](const json& args, bridge::Reply reply) {
    if (shared->repo() == nullptr) return reply(noSession());
    const std::string id = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    const std::string pass = args.size() > 1 && args[1].is_string() ? args[1].get<std::string>() : "";
    shared->context.engine->background(
        [shared, id, pass]() -> Result<std::shared_ptr<ImportResult>> {
          // The upload is removed right after reading, so a wrong passphrase means uploading the
          // backup again.
          auto file = shared->context.transfers->read(id);
          shared->context.transfers->remove(id);
          if (!file.ok()) return file.takeError();
          OpenedBackup opened = VD_TRY(unpackBackup(*file, pass));
          ImportResult result = VD_TRY(parseImportFiles({{"backup.zip", "backup.zip", std::move(opened.archive)}}, {}));
          return std::make_shared<ImportResult>(std::move(result));
        },
        [shared, reply](Result<std::shared_ptr<ImportResult>> result) {
          if (!result.ok()) return reply(result.takeError());
          // The workspace is checked again because it may have closed while the backup was being
          // read.
          notes::Repo* repo = shared->repo();
          if (repo == nullptr) return reply(noSession());
          // A restore always uses a default-constructed ImportTarget.
          runImport(*repo, shared->context.images ? shared->context.images() : nullptr, std::move((*result)->items),
                    ImportTarget{}, *shared->context.engine,
                    [shared](std::size_t done, std::size_t total) { shared->progress("restore", done, total); },
                    [reply](Result<ImportOutcome> outcome) {
                      if (!outcome.ok()) return reply(outcome.takeError());
                      json answer = {{"notes", outcome->notes}, {"events", 0}};
                      // "stopped" and "leftover" appear only when the import stopped early.
                      if (outcome->stopped) {
                        answer["stopped"] = *outcome->stopped;
                        answer["leftover"] = outcome->leftover;
                      }
                      reply(answer);
                    });
        });
  });
}

}  // namespace vd::exchange
