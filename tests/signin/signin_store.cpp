// The shared record's store entry for end-to-end tests, as another shell
// would leave it:
//   signin-store put USER_ID REFRESH_TOKEN   store a fresh record
//   signin-store put-text                    store standard input as it is
//   signin-store get                         print the stored text (exit 1: none, 2: error)
//   signin-store clear                       remove the entry
#include <iostream>
#include <iterator>
#include <string>

#include "shared_signin/record.h"
#include "shared_signin/vault.h"

int main(int argc, char** argv) {
  using namespace korvo::signin;
  const std::string mode = argc > 1 ? argv[1] : "";
  const VaultSpec spec = make_vault_spec();
  if (mode == "put" && argc == 4) {
    auto record = build_shared_record(argv[2], argv[3]);
    if (!record) return 64;
    return write_vault_text(spec, encode_shared_record(*record)) ? 2 : 0;
  }
  if (mode == "put-text" && argc == 2) {
    const std::string text((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
    return write_vault_text(spec, text) ? 2 : 0;
  }
  if (mode == "get" && argc == 2) {
    auto entry = open_vault_entry(spec);
    if (!entry) return 2;
    auto text = entry.value().read_text();
    if (!text) return 2;
    if (!text.value()) return 1;
    std::cout << *text.value();
    return 0;
  }
  if (mode == "clear" && argc == 2) return delete_vault_entry(spec) ? 2 : 0;
  std::cerr << "usage: signin-store put USER_ID REFRESH_TOKEN | put-text | get | clear\n";
  return 64;
}
