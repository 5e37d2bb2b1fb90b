// The names the risk rules compare whole words and program names with, each with a small
// number. A token learns its numbers once, when it is cut (one hash look-up for the word, one
// for its program name); after that, testing it against a rule's list of names is one bit test,
// so the rules stay cheap however long the command line an agent sends.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "kelvane/agent/risk.hpp"
#include "kelvane/agent/table_text.hpp"

namespace kelvane::risk::names {

// Room for the longest name, "remove-localgroupmember".
using Name = TableText<23>;

// Sorted, so a missing or doubled name is easy to see; the set constructor below refuses, at
// compile time, any name a rule uses that is not here.
inline constexpr Name vocabulary[] = {
    "--delete", "--eval", "--force", "--global", "--hard", "--mirror", "--recursive", "--volumes", "-c",
    "-cn", "-d", "-e", "-ec", "-enc", "-f", "-g", "-p", "-r", "-v", "/c", "/f", "/k", "/q", "/s", "777",
    "a+rwx", "add", "add-localgroupmember", "advfirewall", "alter", "apply", "approve", "apt", "apt-get",
    "assign", "az", "bash", "branch", "brew", "cargo", "checkout", "chmod", "choco", "chown", "chpasswd",
    "cipher", "clean", "clear", "clear-disk", "close", "cmd", "comment", "commit", "compose", "config",
    "copy", "create", "curl", "database", "dd", "del", "delete", "deploy", "destroy", "disable", "diskpart",
    "dnf", "doas", "docker", "docker-compose", "down", "drop", "edit", "enter-pssession", "erase", "exec",
    "execute", "fdisk", "filter-branch", "filter-repo", "firewall", "firewall-cmd", "format", "format-volume",
    "from", "ftp", "gcloud", "git", "git-filter-repo", "global", "grant", "group", "gsudo", "halt", "helm",
    "i", "icacls", "icm", "iex", "import", "index", "initialize-disk", "insert", "install", "install-module",
    "install-package", "into", "invoke-command", "invoke-expression", "invoke-restmethod", "invoke-sqlcmd",
    "invoke-webrequest", "ip6tables", "iptables", "irm", "iwr", "kill", "killall", "kubectl", "load",
    "localgroup", "mariadb", "mask", "merge", "mosh", "move", "mysql", "mysqlsh", "nc", "ncat", "net",
    "netsh", "new-item", "new-itemproperty", "new-localuser", "new-netfirewallrule", "new-pssession", "nft",
    "ni", "node", "npm", "on", "parted", "passwd", "patch", "perl", "php", "pin", "pip", "pip3", "pkexec",
    "pkill", "plink", "pnpm", "podman", "post", "poweroff", "powershell", "projects", "prune", "pscp",
    "psexec", "psexec64", "psql", "publish", "purge", "push", "put", "pwsh", "py", "python", "python3",
    "pythonw", "rd", "rebase", "reboot", "reg", "regedit", "remove", "remove-item", "remove-itemproperty",
    "remove-localgroupmember", "remove-netfirewallrule", "rename", "reset", "restart", "restart-computer",
    "restart-service", "restore", "revoke", "ri", "rimraf", "rm", "rmdir", "rsync", "ruby", "run", "runas",
    "sc", "schema", "scoop", "scp", "send", "service", "set", "set-item", "set-itemproperty", "set-localuser",
    "set-netfirewallprofile", "set-netfirewallrule", "sftp", "sgdisk", "sh", "shutdown", "sp", "sqlcmd",
    "sqlite3", "ssh", "start", "stash", "stop", "stop-computer", "stop-process", "stop-service", "su", "sudo",
    "system", "systemctl", "table", "takeown", "taskkill", "terraform", "tofu", "trigger", "truncate", "ufw",
    "uninstall", "update", "upload", "user", "useradd", "userdel", "usermod", "volume", "wget", "where",
    "winget", "winrs", "wipe", "wipefs", "write", "yarn", "yum", "zsh",
};
inline constexpr std::size_t count = std::size(vocabulary);

inline constexpr uint16_t none = NO_NAME;
static_assert(count < none);
static_assert(count <= std::tuple_size_v<NameBits> * 64);

consteval uint16_t id_of(std::string_view name) {
  for (std::size_t i = 0; i < count; ++i) {
    if (vocabulary[i] == name) return static_cast<uint16_t>(i);
  }
  throw "a rule names a word that is missing from the vocabulary";
}

// A rule's list of names, made at compile time.
struct NameSet {
  NameBits bits{};

  consteval NameSet(std::initializer_list<std::string_view> list) {
    for (std::string_view name : list) {
      uint16_t const id = id_of(name);
      bits[id / 64] |= uint64_t{1} << (id % 64);
    }
  }
  constexpr bool has(uint16_t id) const { return id < count && (bits[id / 64] >> (id % 64) & 1u) != 0; }
  // Some name of the set is among the names seen.
  constexpr bool meets(NameBits const& seen) const {
    return ((bits[0] & seen[0]) | (bits[1] & seen[1]) | (bits[2] & seen[2]) | (bits[3] & seen[3])) != 0;
  }
};

// The number of the name, or none when the rules do not know it.
uint16_t lookup(std::string_view word);

// Marks the name as seen; a word the rules do not name leaves the bits as they are.
constexpr void mark(NameBits& seen, uint16_t id) {
  if (id < count) seen[id / 64] |= uint64_t{1} << (id % 64);
}

}  // namespace kelvane::risk::names
