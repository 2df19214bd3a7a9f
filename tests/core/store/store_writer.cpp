// Test helper: writes rows to the local store forever, printing "ack <n>" after each write
// the store reported done, until it is killed. Single rows for most n, a batch of five rows
// ("<n>-0" .. "<n>-4") for every tenth, and for every n ending in 5 one `batch` of a note
// "<n>-note", a tag "<n>-tag" and meta "mark:<n>".
#include "core/store/store.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

vd::json rowFor(const std::string& id, long n) {
  // A long field makes each row span more than one write to the file.
  return vd::json{{"id", id}, {"workspace_id", "ws"}, {"_dirty", 1}, {"n", n}, {"pad", std::string(3000, static_cast<char>('a' + n % 26))}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: store_writer <profile> <first n>\n");
    return 2;
  }
  auto opened = vd::store::openDatabase(argv[1], "korvel-notes-local");
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    return 1;
  }
  auto& store = *opened.value();
  for (long n = std::atol(argv[2]);; ++n) {
    vd::Result<void> written = vd::okResult();
    if (n % 10 == 0) {
      std::vector<vd::json> batch;
      for (int k = 0; k < 5; ++k) batch.push_back(rowFor(std::to_string(n) + "-" + std::to_string(k), n));
      written = store.putMany("notes", batch);
    } else if (n % 10 == 5) {
      written = store.batch([&]() -> vd::Result<void> {
        VD_TRY_VOID(store.put("notes", rowFor(std::to_string(n) + "-note", n)));
        VD_TRY_VOID(store.put("tags", rowFor(std::to_string(n) + "-tag", n)));
        return store.setMeta("mark:" + std::to_string(n), n);
      });
    } else {
      written = store.put("notes", rowFor(std::to_string(n), n));
    }
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.error().message.c_str());
      return 1;
    }
    std::printf("ack %ld\n", n);
    std::fflush(stdout);
  }
}
