/*
 * Keeps one Vault per user id, makes one of them current, and serves the current one to the page
 * through "vault.*" bridge operations. use builds a vault on first request, filling in engine,
 * clock, cache and iteration count, and subscribes so the current vault's changes are emitted as
 * status events. Every operation handler runs on the engine thread and answers "no_vault" while no
 * vault is current. The helpers turn bridge JSON into passkey and WebAuthn structures, decoding
 * base64 secrets into SecretBytes.
 */
#include "core/shell/vault_service.h"

#include "core/crypto/encoding.h"

namespace vd::shell {
namespace {

using crypto::Vault;

Error invalidArg(const std::string& what) { return Error::make("invalid", what); }

// A missing or null key is an error when required and "" otherwise, so an optional empty string
// looks the same as an absent key.
Result<std::string> textMember(const json& object, const char* key, bool required) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    if (required) return invalidArg(std::string(key) + " is required");
    return std::string();
  }
  if (!it->is_string()) return invalidArg(std::string(key) + " must be a string");
  return it->get<std::string>();
}

// Bytes cross the bridge as standard base64; a missing or null value is nothing.
Result<std::optional<crypto::SecretBytes>> secretMember(const json& object, const char* key) {
  const std::string text = VD_TRY(textMember(object, key, false));
  // An empty string counts as absent and gives nullopt.
  if (text.empty()) return std::optional<crypto::SecretBytes>();
  auto bytes = crypto::base64Decode(text);
  if (!bytes.ok()) return invalidArg(std::string(key) + " must be base64");
  // The decoded buffer is wiped once its bytes have been copied into SecretBytes.
  crypto::SecretBytes secret{crypto::ByteView(*bytes)};
  crypto::wipeMemory(bytes->data(), bytes->size());
  return std::optional<crypto::SecretBytes>(std::move(secret));
}

// ticket and credId are required; prf and label may be missing, leaving nullopt and "".
Result<crypto::PasskeyCreated> createdFrom(const json& object) {
  if (!object.is_object()) return invalidArg("a passkey answer must be an object");
  crypto::PasskeyCreated created;
  created.ticket = VD_TRY(textMember(object, "ticket", true));
  created.credId = VD_TRY(textMember(object, "credId", true));
  created.prf = VD_TRY(secretMember(object, "prf"));
  created.label = VD_TRY(textMember(object, "label", false));
  return created;
}

// Byte fields go out base64-encoded, and rpName is a fixed literal.
json creationJson(const crypto::PasskeyCreation& c) {
  return {{"ticket", c.ticket},         {"rpId", c.rpId},
          {"rpName", "Verdalis"},       {"userId", crypto::base64Encode(c.userId)},
          {"userName", c.userName},     {"displayName", c.displayName},
          {"salt", crypto::base64Encode(c.salt)}, {"exclude", c.exclude}};
}

json requestJson(const crypto::PasskeyRequest& r) {
  json creds = json::array();
  for (const auto& c : r.creds) creds.push_back({{"credId", c.credId}, {"salt", crypto::base64Encode(c.salt)}});
  return {{"rpId", r.rpId}, {"creds", std::move(creds)}};
}

Result<crypto::WebAuthnEnvironment> environmentFrom(const json& object) {
  if (!object.is_object()) return invalidArg("the WebAuthn environment must be an object");
  crypto::WebAuthnEnvironment env;
  // supported is set only when the value equals JSON true; a missing key gives false.
  env.supported = object.value("supported", json(false)) == true;
  env.rpId = VD_TRY(textMember(object, "rpId", false));
  // rpIds is read only when it is an array, and a single non-string entry fails the whole parse.
  if (const auto ids = object.find("rpIds"); ids != object.end() && ids->is_array()) {
    for (const auto& id : *ids) {
      if (!id.is_string()) return invalidArg("rpIds must be strings");
      env.rpIds.push_back(id.get<std::string>());
    }
  }
  // Without a relying party there is nothing to register passkeys under.
  if (env.rpId.empty()) env.supported = false;
  return env;
}

using Op = std::function<void(Vault& vault, const json& args, bridge::Reply reply)>;

// Adapts a reply into a Vault::Done. Success replies with the fixed value (null by default, true
// for the unlocks), and failure forwards the error.
Vault::Done answer(bridge::Reply reply, json value = nullptr) {
  return [reply = std::move(reply), value = std::move(value)](Result<void> r) {
    reply(r.ok() ? Result<json>(value) : Result<json>(r.takeError()));
  };
}

std::map<std::string, Op> vaultOperations() {
  std::map<std::string, Op> ops;
  ops["vault.refresh"] = [](Vault& v, const json&, bridge::Reply reply) {
    // The status passed in is ignored; the reply is the full snapshot taken after the refresh.
    v.refresh([&v, reply](crypto::VaultStatus) { reply(v.snapshot()); });
  };
  ops["vault.setup"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto options = bridge::objectArg(args, 0, "options");
    if (!options.ok()) return reply(options.takeError());
    crypto::SetupOptions setup;
    // A passphrase of the wrong type is an error. An absent key leaves setup.passphrase unset, and
    // a present one is copied.
    if (auto pass = textMember(*options, "passphrase", false); !pass.ok()) {
      return reply(pass.takeError());
    } else if (options->contains("passphrase")) {
      setup.passphrase = *pass;
    }
    if (const auto passkey = options->find("passkey"); passkey != options->end() && !passkey->is_null()) {
      auto created = createdFrom(*passkey);
      if (!created.ok()) return reply(created.takeError());
      setup.passkey = std::move(*created);
    }
    // force is set only for JSON true.
    setup.force = options->value("force", json(false)) == true;
    v.setup(std::move(setup), [&v, reply](Result<void> r) { reply(r.ok() ? Result<json>(v.snapshot()) : Result<json>(r.takeError())); });
  };
  ops["vault.passkeyCreation"] = [](Vault& v, const json& args, bridge::Reply reply) {
    // A missing or non-string first argument passes "" as the relying party.
    const std::string rpId = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    auto creation = v.passkeyCreation(rpId);
    reply(creation.ok() ? Result<json>(creationJson(*creation)) : Result<json>(creation.takeError()));
  };
  ops["vault.passkeyRequest"] = [](Vault& v, const json& args, bridge::Reply reply) {
    const std::string rpId = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "";
    auto request = v.passkeyRequest(rpId);
    reply(request.ok() ? Result<json>(requestJson(*request)) : Result<json>(request.takeError()));
  };
  ops["vault.unlockWithPassphrase"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto text = bridge::stringArg(args, 0, "passphrase");
    if (!text.ok()) return reply(text.takeError());
    v.unlockWithPassphrase(std::move(*text), answer(std::move(reply), true));
  };
  ops["vault.unlockWithRecovery"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto text = bridge::stringArg(args, 0, "code");
    if (!text.ok()) return reply(text.takeError());
    v.unlockWithRecovery(std::move(*text), answer(std::move(reply), true));
  };
  ops["vault.unlockWithPasskey"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto given = bridge::objectArg(args, 0, "answer");
    if (!given.ok()) return reply(given.takeError());
    auto rpId = textMember(*given, "rpId", false);
    auto credId = textMember(*given, "credId", true);
    auto prf = secretMember(*given, "prf");
    // All three fields are parsed before any error is reported, in the order rpId, credId, prf.
    if (!rpId.ok()) return reply(rpId.takeError());
    if (!credId.ok()) return reply(credId.takeError());
    if (!prf.ok()) return reply(prf.takeError());
    v.unlockWithPasskey({*rpId, *credId, std::move(*prf)}, answer(std::move(reply), true));
  };
  ops["vault.setRecovery"] = [](Vault& v, const json&, bridge::Reply reply) {
    v.setRecovery([reply](Result<std::string> code) {
      reply(code.ok() ? Result<json>(json(*code)) : Result<json>(code.takeError()));
    });
  };
  ops["vault.confirmRecovery"] = [](Vault& v, const json&, bridge::Reply reply) { v.confirmRecovery(answer(std::move(reply))); };
  ops["vault.setPassphrase"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto text = bridge::stringArg(args, 0, "passphrase");
    if (!text.ok()) return reply(text.takeError());
    v.setPassphrase(std::move(*text), answer(std::move(reply)));
  };
  ops["vault.addPasskey"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto given = bridge::objectArg(args, 0, "created");
    if (!given.ok()) return reply(given.takeError());
    auto created = createdFrom(*given);
    if (!created.ok()) return reply(created.takeError());
    v.addPasskey(std::move(*created), answer(std::move(reply)));
  };
  ops["vault.removeUnlocker"] = [](Vault& v, const json& args, bridge::Reply reply) {
    auto id = bridge::stringArg(args, 0, "id");
    if (!id.ok()) return reply(id.takeError());
    v.removeUnlocker(*id, answer(std::move(reply)));
  };
  ops["vault.lock"] = [](Vault& v, const json& args, bridge::Reply reply) {
    std::string reason = args.size() > 0 && args[0].is_string() ? args[0].get<std::string>() : "manual";
    // An unknown reason becomes "manual". For example, "timeout" locks with "manual".
    if (reason != "manual" && reason != "idle" && reason != "remote") reason = "manual";
    v.lock(reason, [reply] { reply(json(nullptr)); });
  };
  ops["vault.ensureKeypair"] = [](Vault& v, const json&, bridge::Reply reply) {
    // Only the public half crosses the bridge.
    v.ensureKeypair([reply](Result<const crypto::UserKeyPair*> pair) {
      reply(pair.ok() ? Result<json>(json{{"pub", (*pair)->pub}}) : Result<json>(pair.takeError()));
    });
  };
  return ops;
}

}  // namespace

// cache_ wraps the key-value store this service owns.
VaultService::VaultService(std::filesystem::path profileDir, Engine& engine, bridge::Dispatcher& dispatcher,
                           const Clock& clock, std::uint32_t passphraseIterations,
                           std::unique_ptr<platform::KeyValueStore> kv)
    : profileDir_(std::move(profileDir)),
      engine_(engine),
      dispatcher_(dispatcher),
      clock_(clock),
      passphraseIterations_(passphraseIterations),
      kv_(std::move(kv)),
      cache_(*kv_) {}

VaultService::~VaultService() {
  // Each subscription is removed, so no vault calls back into this service once it is gone.
  for (auto& [user, entry] : vaults_) entry.unsubscribe();
}

Result<std::unique_ptr<VaultService>> VaultService::open(const std::filesystem::path& profileDir, Engine& engine,
                                                         bridge::Dispatcher& dispatcher, const Clock& clock,
                                                         std::uint32_t passphraseIterations) {
  auto kv = VD_TRY(platform::KeyValueStore::open(profileDir, platform::deliverOn(engine)));
  return std::unique_ptr<VaultService>(
      new VaultService(profileDir, engine, dispatcher, clock, passphraseIterations, std::move(kv)));
}

// make runs only for a user not yet seen, so a later useSignedIn with another client or userName
// keeps the first backend. A known vault that is Locked, Error or None is refreshed, and the
// refresh result is not awaited.
crypto::Vault& VaultService::use(const std::string& userId, const std::function<crypto::VaultOptions()>& make) {
  auto it = vaults_.find(userId);
  if (it == vaults_.end()) {
    crypto::VaultOptions options = make();
    options.userId = userId;
    options.engine = &engine_;
    options.clock = &clock_;
    options.storage = &cache_;
    options.iterations = passphraseIterations_;
    auto vault = std::make_unique<crypto::Vault>(std::move(options));
    vault->setWebAuthn(webAuthn_);
    crypto::Vault* raw = vault.get();
    // Changes of a vault that is not current emit nothing.
    auto unsubscribe = raw->subscribe([this, raw] {
      if (raw == current_) emitStatus();
    });
    it = vaults_.emplace(userId, Entry{std::move(vault), std::move(unsubscribe)}).first;
  } else {
    const auto status = it->second.vault->status();
    if (status == crypto::VaultStatus::Locked || status == crypto::VaultStatus::Error ||
        status == crypto::VaultStatus::None) {
      it->second.vault->refresh();
    }
  }
  // Every call switches the current vault and emits its status, even on reuse.
  current_ = it->second.vault.get();
  emitStatus();
  return *current_;
}

crypto::Vault& VaultService::useLocal() {
  return use(kLocalVaultUser, [this] {
    crypto::VaultOptions options;
    options.backend = std::make_shared<LocalVaultBackend>(engine_, profileDir_);
    return options;
  });
}

crypto::Vault& VaultService::useSignedIn(const std::string& userId, const std::string& userName,
                                         std::shared_ptr<const backend::BackendClient> client) {
  return use(userId, [this, userName, client] {
    crypto::VaultOptions options;
    options.userName = userName;
    options.backend = std::make_shared<RpcVaultBackend>(engine_, client);
    return options;
  });
}

void VaultService::forget(const std::string& userId) {
  auto it = vaults_.find(userId);
  if (it == vaults_.end()) return;
  // Forgetting the current vault leaves none current. A null status is emitted, and operations
  // answer "no_vault" until the next use.
  if (current_ == it->second.vault.get()) current_ = nullptr;
  it->second.unsubscribe();
  vaults_.erase(it);
  emitStatus();
}

void VaultService::emitStatus() { dispatcher_.emit(kVaultStatusEvent, current_ ? current_->snapshot() : json(nullptr)); }

void VaultService::registerOperations() {
  dispatcher_.add("vault.snapshot", [this](const json&, bridge::Reply reply) {
    // The snapshot is taken on the engine thread; the reply is null when no vault is current.
    engine_.post([this, reply = std::move(reply)] { reply(current_ ? current_->snapshot() : json(nullptr)); });
  });
  // The page says what its WebAuthn can do once it knows; every vault, present and later, hears it.
  dispatcher_.add("vault.setWebAuthn", [this](const json& args, bridge::Reply reply) {
    engine_.post([this, args, reply = std::move(reply)] {
      auto env = environmentFrom(args.size() > 0 ? args[0] : json());
      if (!env.ok()) return reply(env.takeError());
      // The environment is stored so that vaults built later get it in use().
      webAuthn_ = *env;
      for (auto& [user, entry] : vaults_) entry.vault->setWebAuthn(webAuthn_);
      reply(json(nullptr));
    });
  });
  for (auto& [name, op] : vaultOperations()) {
    dispatcher_.add(name, [this, op = std::move(op)](const json& args, bridge::Reply reply) {
      engine_.post([this, op, args, reply = std::move(reply)] {
        // The current vault is checked when the posted task runs, not when the call arrives.
        if (current_ == nullptr) return reply(Error::make("no_vault", "no workspace session is open"));
        op(*current_, args, reply);
      });
    });
  }
}

}  // namespace vd::shell
