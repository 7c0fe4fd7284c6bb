#include "support/other_account.h"

#include <unistd.h>

namespace zaltrin::test {

namespace fs = std::filesystem;

bool give_link_to(const fs::path& link, uid_t owner) {
  return ::lchown(link.c_str(), owner, static_cast<gid_t>(-1)) == 0;
}

std::optional<std::string> links_cannot_be_given_away(const fs::path& folder) {
  const fs::path probe = folder / ".ownership-probe";
  std::error_code ec;
  fs::create_symlink("nothing", probe, ec);
  const bool given = !ec && give_link_to(probe, OTHER_ACCOUNT) && give_link_to(probe, FOLDER_OWNER);
  fs::remove(probe, ec);
  if (given) return std::nullopt;
  return "links cannot be given to another account here (it takes root)";
}

}  // namespace zaltrin::test
