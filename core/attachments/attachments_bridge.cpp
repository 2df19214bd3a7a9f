/*
 * Registers the attachments operations on the bridge dispatcher. Each operation parses its JSON
 * arguments and answers through the reply callback. Every operation except the two file-target
 * ones goes through a wrapper that moves the work onto the engine thread, looks up the open
 * session's uploader there, and answers no_session when none is open. File bytes arrive and leave
 * as base64 inside JSON objects. The uploader's asynchronous results are turned back into JSON
 * replies.
 */
#include "core/attachments/attachments_bridge.h"

#include "core/crypto/encoding.h"

namespace vd::attachments {
namespace {

using Op = std::function<void(Uploader&, const json& args, bridge::Reply reply)>;

// Reads the file object's base64 field. A missing field, a non-string value or text that does not
// decode all give the same invalid error; decoded bytes are copied into a FileBytes.
Result<FileBytes> bytesArg(const json& file) {
  const json& text = file.is_object() && file.contains("base64") ? file["base64"] : json();
  if (!text.is_string()) return Error::make("invalid", "invalid file data");
  auto decoded = crypto::base64Decode(text.get<std::string>());
  if (!decoded.ok()) return Error::make("invalid", "invalid file data");
  return FileBytes(decoded->begin(), decoded->end());
}

// An absent or non-string type reads as an empty string, which is passed on to the uploader as it
// is.
std::string typeArg(const json& file) {
  return file.is_object() && file.contains("type") && file["type"].is_string() ? file["type"].get<std::string>() : "";
}

// How long the page's recorder ran, for the Duration of a WebM recording; 0 when not given.
double recordedMsArg(const json& file) {
  const json& ms = file.contains("durationMs") ? file["durationMs"] : json();
  return ms.is_number() ? ms.get<double>() : 0;
}

// A missing file answers JSON null; otherwise the reply holds mime, the bytes as base64 and the
// decrypted flag.
json fileJson(const std::optional<OpenedFile>& file) {
  if (!file) return nullptr;
  return {{"mime", file->mime}, {"base64", crypto::base64Encode(file->bytes)}, {"decrypted", file->decrypted}};
}

Result<json> rowOrError(Result<json> row) { return row; }

}  // namespace

void registerAttachmentOperations(bridge::Dispatcher& dispatcher, Engine& engine, std::function<Uploader*()> current,
                                  FileTarget& target) {
  const auto add = [&](const char* name, Op op) {
    // The handler keeps copies of current and the op, but engine is captured by reference, so the
    // engine must outlive the dispatcher's handlers.
    dispatcher.add(name, [&engine, current, op = std::move(op)](const json& args, bridge::Reply reply) {
      engine.post([current, op, args, reply = std::move(reply)] {
        // The uploader is looked up when the posted task runs, not when the request arrives, so a
        // session closed in between answers no_session.
        Uploader* uploader = current();
        if (uploader == nullptr) return reply(Error::make("no_session", "no workspace is open"));
        op(*uploader, args, reply);
      });
    });
  };
  // Builds the shared body of addImage and addAudio: argument 0 is the note id and argument 1 is
  // the file object. The first bad argument answers its error, and nothing is added.
  const auto adding = [](bool image) {
    return [image](Uploader& u, const json& args, bridge::Reply reply) {
      auto noteId = bridge::stringArg(args, 0, "noteId");
      if (!noteId.ok()) return reply(noteId.takeError());
      auto file = bridge::objectArg(args, 1, "file");
      if (!file.ok()) return reply(file.takeError());
      auto bytes = bytesArg(*file);
      if (!bytes.ok()) return reply(bytes.takeError());
      auto done = [reply](Result<json> row) { reply(rowOrError(std::move(row))); };
      if (image) return u.addImage(*noteId, typeArg(*file), std::move(*bytes), done);
      // Only audio gets the recorder's duration, which is 0 when the page sent none.
      u.addAudio(*noteId, typeArg(*file), std::move(*bytes), recordedMsArg(*file), done);
    };
  };
  add("attachments.addImage", adding(true));
  add("attachments.addAudio", adding(false));
  // Builds resolve and plainBytes, which take one string argument (named ref or id in errors) and
  // reply with a file object or null.
  const auto opening = [](bool byReference) {
    return [byReference](Uploader& u, const json& args, bridge::Reply reply) {
      auto given = bridge::stringArg(args, 0, byReference ? "ref" : "id");
      if (!given.ok()) return reply(given.takeError());
      auto done = [reply](Result<std::optional<OpenedFile>> file) {
        reply(file.ok() ? Result<json>(fileJson(*file)) : Result<json>(file.takeError()));
      };
      if (byReference) return u.resolve(*given, done);
      u.plainBytes(*given, done);
    };
  };
  add("attachments.resolve", opening(true));
  add("attachments.plainBytes", opening(false));
  add("attachments.moveToCloud", [](Uploader& u, const json& args, bridge::Reply reply) {
    auto ref = bridge::stringArg(args, 0, "ref");
    if (!ref.ok()) return reply(ref.takeError());
    u.moveToCloud(*ref, [reply](Result<json> row) { reply(std::move(row)); });
  });
  add("attachments.saveCopy", [](Uploader& u, const json& args, bridge::Reply reply) {
    auto ref = bridge::stringArg(args, 0, "ref");
    if (!ref.ok()) return reply(ref.takeError());
    u.saveCopy(*ref, [reply](Result<void> saved) { reply(saved.ok() ? Result<json>(json(nullptr)) : Result<json>(saved.takeError())); });
  });
  add("attachments.blockedCount", [](Uploader& u, const json&, bridge::Reply reply) {
    auto n = u.blockedCount();
    reply(n.ok() ? Result<json>(json(*n)) : Result<json>(n.takeError()));
  });
  add("attachments.retryBlocked", [](Uploader& u, const json&, bridge::Reply reply) {
    u.retryBlocked([reply](Result<std::size_t> n) { reply(n.ok() ? Result<json>(json(*n)) : Result<json>(n.takeError())); });
  });
  // The file-target operations need no open session, so they bypass the wrapper, but they still
  // post to the engine thread, where FileTarget lives.
  dispatcher.add("attachments.fileTarget", [&engine, &target](const json&, bridge::Reply reply) {
    engine.post([&target, reply = std::move(reply)] { reply(json(target.get())); });
  });
  dispatcher.add("attachments.setFileTarget", [&engine, &target](const json& args, bridge::Reply reply) {
    // The argument is checked before posting, so a missing target is answered at once without
    // touching the engine.
    auto value = bridge::stringArg(args, 0, "target");
    if (!value.ok()) return reply(value.takeError());
    engine.post([&target, value = *value, reply = std::move(reply)] {
      auto set = target.set(value);
      reply(set.ok() ? Result<json>(json(nullptr)) : Result<json>(set.takeError()));
    });
  });
}

}  // namespace vd::attachments
