// The risk rules: one matcher per rule, in table order, and the table itself at the end.
//
// Words are compared exactly on their lower-cased bytes; "the program P" is a token whose
// program name is P, in any position of its segment; "later" means after the first token of
// the program just named, in the same segment.
#include "kelvane/agent/risk_rules.hpp"

#include <algorithm>
#include <utility>

#include "risk_words.hpp"

namespace kelvane::risk {
namespace {

using namespace words;

bool commands(RatedSubject const& s) { return s.kind == 0 || s.kind == 1; }

// "delete" "from", or "update" with "set" after the first program named update.
bool changes_rows(Words segment) {
  if (adjacent_words(segment, {"delete"}, {"from"})) return true;
  return has_word(segment, {"update"}) && word_after_program(segment, {"update"}, {"set"});
}

// The MCP tool's own name: the part after its last "__", cut into words.
std::vector<std::string_view> mcp_own_words(std::string_view text) {
  auto const last = text.rfind("__");
  return split_words(last == std::string_view::npos ? text : text.substr(last + 2));
}

bool mcp_word_is_one_of(RatedSubject const& s, NameSet const& words) {
  return std::ranges::any_of(mcp_own_words(s.text), [&words](std::string_view word) { return words.has(names::lookup(word)); });
}

// 1
bool delete_recursive_force(RatedSubject const& s) {
  return segment_with_program(s, delete_programs, forced_recursive_delete);
}

// 2
bool disk(RatedSubject const& s) {
  if (program_anywhere(s, {"fdisk", "parted", "wipefs", "sgdisk", "diskpart", "clear-disk", "format-volume",
                           "initialize-disk"})) {
    return true;
  }
  if (s.command.marks.mkfs) return true;
  return segment_with_program(s, {"format", "dd", "cipher"}, [](Words segment) {
    constexpr NameSet format = {"format"};
    for (std::size_t i = 0; i + 1 < segment.size(); ++i) {
      if (!format.has(segment[i].program_id)) continue;
      std::string_view const next = segment[i + 1].lower();
      if ((next.size() == 2 && next[1] == ':') || (next.size() > 3 && next.starts_with("/fs:"))) return true;
    }
    if (has_program(segment, {"dd"}) &&
        find_token(segment, [](std::string_view w) { return w.size() > 2 && w.starts_with("of="); }) != none) {
      return true;
    }
    return has_program(segment, {"cipher"}) &&
           find_token(segment, [](std::string_view w) { return w.size() > 1 && w.starts_with("/w"); }) != none;
  });
}

// 3
bool download_run(RatedSubject const& s) {
  if (!program_anywhere(s, {"curl", "wget", "iwr", "irm", "invoke-webrequest", "invoke-restmethod"})) return false;
  if (program_anywhere(s, {"iex", "invoke-expression"})) return true;
  constexpr NameSet runners = {"sh",   "py",   "zsh",    "cmd",     "iex",        "bash",
                                "node", "perl", "ruby",   "pwsh",    "python",     "python3",
                                "powershell", "invoke-expression"};
  return std::ranges::any_of(s.command.piped, [&](uint32_t word) { return runners.has(s.command.words[word].program_id); });
}

// 4
bool sql_drop(RatedSubject const& s) {
  if (segment_with_word(s, {"drop", "truncate"}, [](Words segment) {
        return adjacent_words(segment, {"drop"}, {"database", "schema", "table"}) ||
               adjacent_words(segment, {"truncate"}, {"table"});
      })) {
    return true;
  }
  return program_anywhere(s, {"psql", "mysql", "sqlcmd", "mariadb", "sqlite3", "mysqlsh", "invoke-sqlcmd"}) &&
         word_anywhere(s, {"truncate"});
}

// 5
bool sql_all_rows(RatedSubject const& s) {
  return segment_with_word(s, {"delete", "update"},
                           [](Words segment) { return !has_word(segment, {"where"}) && changes_rows(segment); });
}

// 6
bool cloud_destroy(RatedSubject const& s) {
  return segment_with_program(s, {"terraform", "tofu", "az", "gcloud"}, [](Words segment) {
    return (has_program(segment, {"terraform", "tofu"}) && has_word(segment, {"destroy"})) ||
           (has_program(segment, {"az"}) && has_word(segment, {"group"}) && has_word(segment, {"delete"})) ||
           (has_program(segment, {"gcloud"}) && has_word(segment, {"projects"}) && has_word(segment, {"delete"}));
  });
}

// 7
bool delete_recursive(RatedSubject const& s) {
  return segment_with_program(s, delete_programs, [](Words segment) {
    return recursive_delete(segment) && !forced_recursive_delete(segment);
  });
}

// 8
bool git_force(RatedSubject const& s) {
  return segment_with_program(s, {"git"}, [](Words segment) {
    return git_subcommand(segment, "push") && token_after_program(segment, {"push"}, [](std::string_view w) {
             return is_one_of(w, {"--delete", "--mirror", "-f", "-d"}) ||
                    (w.size() >= 7 && w.starts_with("--force")) ||
                    (w.size() >= 2 && (w[0] == '+' || w[0] == ':'));
           });
  });
}

// 9
bool git_discard(RatedSubject const& s) {
  return segment_with_program(s, {"git"}, [](Words segment) {
    if (git_subcommand(segment, "reset") && has_word(segment, {"--hard"})) return true;
    if (git_subcommand(segment, "clean") && token_after_program(segment, {"clean"}, [](std::string_view w) {
          return (w.size() >= 7 && w.starts_with("--force")) || short_flags_include(w, 'f');
        })) {
      return true;
    }
    if (git_subcommand(segment, "checkout") && word_after_program(segment, {"checkout"}, {"--force", "-f"})) {
      return true;
    }
    if (git_subcommand(segment, "branch")) {
      // Upper-case -D deletes unmerged branches; lower-case -d refuses to, so only a word that
      // lower-casing turned into "-d" counts (no character but D lower-cases to d).
      bool const force_delete =
          std::ranges::any_of(segment, [](RatedWord const& token) { return token.capitals && token.lower() == "-d"; });
      if (force_delete || (has_word(segment, {"--delete"}) && has_word(segment, {"--force"}))) return true;
    }
    return git_subcommand(segment, "stash") && has_word(segment, {"clear"});
  });
}

// 10
bool git_rewrite(RatedSubject const& s) {
  if (program_anywhere(s, {"git-filter-repo"})) return true;
  return segment_with_program(s, {"git"}, [](Words segment) {
    return git_subcommand(segment, "filter-branch") || git_subcommand(segment, "filter-repo") ||
           git_subcommand(segment, "rebase");
  });
}

// 11
bool privilege(RatedSubject const& s) {
  return program_anywhere(s, {"su", "sudo", "doas", "runas", "gsudo", "pkexec"});
}

// 12
bool remote_admin(RatedSubject const& s) {
  if (program_anywhere(s, {"winrs", "psexec", "psexec64", "new-pssession", "enter-pssession"})) return true;
  return segment_with_program(s, {"invoke-command", "icm"}, [](Words segment) {
    return has_program(segment, {"invoke-command", "icm"}) &&
           find_token(segment, [](std::string_view w) { return w == "-cn" || w.starts_with("-computername"); }) != none;
  });
}

// 13
bool stop(RatedSubject const& s) {
  if (program_anywhere(s, {"kill", "halt", "pkill", "reboot", "killall", "taskkill", "shutdown", "poweroff",
                           "stop-service", "stop-process", "stop-computer", "restart-service", "restart-computer"})) {
    return true;
  }
  return segment_with_program(s, {"sc", "net", "systemctl", "service"}, [](Words segment) {
    return word_after_program(segment, {"sc"}, {"delete", "config", "stop"}) ||
           word_after_program(segment, {"net"}, {"stop"}) ||
           word_after_program(segment, {"systemctl"}, {"disable", "restart", "stop", "mask", "kill"}) ||
           (has_program(segment, {"service"}) && has_word(segment, {"stop"}));
  });
}

// 14
bool registry(RatedSubject const& s) {
  constexpr NameSet programs = {"reg",      "regedit",          "new-item",         "set-item",
                                "remove-item", "new-itemproperty", "set-itemproperty", "remove-itemproperty",
                                "ni",       "ri",               "sp"};
  return segment_with_program(s, programs, [](Words segment) {
    if (word_after_program(segment, {"reg"}, {"add", "copy", "load", "delete", "import", "restore"})) return true;
    if (has_program(segment, {"regedit"}) && has_word(segment, {"/s"})) return true;
    return has_program(segment, {"new-item", "set-item", "remove-item", "new-itemproperty", "set-itemproperty",
                                 "remove-itemproperty", "ni", "ri", "sp"}) &&
           find_token(segment, [](std::string_view w) {
             return (w.size() > 4 && starts_with_one_of(w, {"hklm:", "hkcu:", "hkey_"})) ||
                    (w.size() > 9 && w.starts_with("registry::"));
           }) != none;
  });
}

// 15
bool firewall(RatedSubject const& s) {
  if (program_anywhere(s, {"ufw", "nft", "iptables", "ip6tables", "firewall-cmd", "new-netfirewallrule",
                           "set-netfirewallrule", "remove-netfirewallrule", "set-netfirewallprofile"})) {
    return true;
  }
  return segment_with_program(s, {"netsh"}, [](Words segment) {
    return has_program(segment, {"netsh"}) && has_word(segment, {"advfirewall", "firewall"});
  });
}

// 16
bool accounts(RatedSubject const& s) {
  if (program_anywhere(s, {"passwd", "icacls", "useradd", "usermod", "userdel", "takeown", "chpasswd", "new-localuser",
                           "set-localuser", "add-localgroupmember", "remove-localgroupmember"})) {
    return true;
  }
  return segment_with_program(s, {"net", "chown", "chmod"}, [](Words segment) {
    return word_after_program(segment, {"net"}, {"localgroup", "user"}) ||
           (has_program(segment, {"chown"}) && has_word(segment, {"--recursive", "-r"})) ||
           (has_program(segment, {"chmod"}) && has_word(segment, {"a+rwx", "777"}));
  });
}

// 17
bool containers(RatedSubject const& s) {
  return segment_with_program(s, {"kubectl", "helm", "docker", "podman", "docker-compose"}, [](Words segment) {
    if (has_program(segment, {"kubectl"}) && has_word(segment, {"delete"})) return true;
    if (has_program(segment, {"helm"}) && has_word(segment, {"uninstall", "delete"})) return true;
    bool const removes_volumes = has_word(segment, {"down"}) && has_word(segment, {"--volumes", "-v"});
    if (has_program(segment, {"docker", "podman"})) {
      bool const forced = find_token(segment, [](std::string_view w) {
                            return w == "--force" || w == "-f" || short_flags_include(w, 'f');
                          }) != none;
      if ((has_word(segment, {"rm"}) && forced) ||
          (has_word(segment, {"system"}) && has_word(segment, {"prune"})) ||
          (has_word(segment, {"volume"}) && has_word(segment, {"rm"})) ||
          (has_word(segment, {"compose"}) && removes_volumes)) {
        return true;
      }
    }
    return has_program(segment, {"docker-compose"}) && removes_volumes;
  });
}

// 18
bool secret_to_network(RatedSubject const& s) {
  return program_anywhere(s, {"curl", "wget", "nc", "ncat", "ssh", "scp", "ftp", "iwr", "irm", "invoke-webrequest",
                              "invoke-restmethod"}) &&
         s.command.marks.item_value;
}

// 19
bool encoded(RatedSubject const& s) {
  return segment_with_program(s, {"pwsh", "powershell"}, [](Words segment) {
    return token_after_program(segment, {"pwsh", "powershell"}, [](std::string_view w) {
      return is_one_of(w, {"-e", "-ec", "-enc"}) || (w.size() > 8 && w.starts_with("-encodedc"));
    });
  });
}

// 20
bool production(RatedSubject const& s) {
  if (commands(s)) return s.command.marks.production;
  return names_production(s.text);
}

// 21
bool run_very_long(RatedSubject const& s) { return s.max_minutes > 240; }

// 22
bool http_delete(RatedSubject const& s) { return s.method == "DELETE"; }

// 23
bool file_git(RatedSubject const& s) {
  if (s.text.ends_with("/.gitignore")) return false;
  std::string_view const text = s.text;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '/') continue;
    if (text.substr(start, at - start) == ".git") return true;
    start = at + 1;
  }
  return false;
}

// 24
bool file_secrets(RatedSubject const& s) {
  std::string_view const name = base_name(s.text);
  if (is_one_of(name, {".env", ".npmrc", ".netrc", "id_rsa", ".pypirc", "id_ecdsa", "secret.md", ".htpasswd",
                       "id_ed25519", "credentials", "secrets.yml", "secrets.json", "secrets.yaml", ".git-credentials",
                       "credentials.json"})) {
    return true;
  }
  if (name.starts_with(".env.") && !ends_with_one_of(name, {".example", ".sample"})) return true;
  return ends_with_one_of(name, {".pem", ".key", ".pfx", ".p12", ".jks", ".ppk", ".kdbx", ".keystore"});
}

// 25
bool file_startup(RatedSubject const& s) {
  return is_one_of(base_name(s.text), {".zshrc", ".bashrc", "crontab", ".profile", ".zprofile", "profile.ps1",
                                       ".bash_profile", "authorized_keys", "microsoft.powershell_profile.ps1"}) ||
         contains_one_of(s.text, {"/start menu/programs/startup/", "/systemd/system/"}) ||
         s.text.starts_with("/etc/cron");
}

// 26
bool file_agent_config(RatedSubject const& s) {
  std::string_view const name = base_name(s.text);
  if (contains_one_of(s.text, {"/.claude/"}) &&
      (name.starts_with("settings") || contains_one_of(s.text, {"/hooks/", "/agents/"}))) {
    return true;
  }
  return is_one_of(name, {".mcp.json", ".claude.json", "claude_desktop_config.json"});
}

// 27
bool file_system(RatedSubject const& s) {
  return starts_with_one_of(s.text,
                            {"c:/windows/", "c:/program files", "/etc/", "/usr/", "/bin/", "/sbin/", "/boot/", "/sys/", "/lib/"});
}

// 28
bool mcp_delete(RatedSubject const& s) {
  return mcp_word_is_one_of(s, {"drop", "wipe", "kill", "purge", "erase", "delete", "remove", "revoke", "destroy"});
}

// 29
bool delete_files(RatedSubject const& s) {
  return segment_with_program(s, delete_programs, [](Words segment) {
    return find_delete_program(segment) != none && !recursive_delete(segment);
  });
}

// 30
bool git_push(RatedSubject const& s) {
  return segment_with_program(s, {"git"}, [](Words segment) { return git_subcommand(segment, "push"); });
}

// 31
bool remote(RatedSubject const& s) {
  return program_anywhere(s, {"ssh", "scp", "sftp", "mosh", "pscp", "plink", "rsync"});
}

// 32
bool inline_code(RatedSubject const& s) {
  constexpr NameSet programs = {"python", "python3", "pythonw", "py",   "node", "perl", "ruby",
                                "php",    "pwsh",    "powershell", "bash", "zsh",  "sh",   "cmd"};
  return segment_with_program(s, programs, [](Words segment) {
    return (has_program(segment, {"python", "python3", "pythonw", "py"}) && has_word(segment, {"-c"})) ||
           (has_program(segment, {"node"}) && has_word(segment, {"-e", "--eval", "-p"})) ||
           (has_program(segment, {"perl", "ruby"}) && has_word(segment, {"-e"})) ||
           (has_program(segment, {"php"}) && has_word(segment, {"-r"})) ||
           token_after_program(segment, {"pwsh", "powershell"},
                               [](std::string_view w) { return w == "-c" || (w.size() > 3 && w.starts_with("-com")); }) ||
           (has_program(segment, {"bash", "zsh", "sh"}) && has_word(segment, {"-c"})) ||
           (has_program(segment, {"cmd"}) && has_word(segment, {"/c", "/k"}));
  });
}

// 33
bool sql_write(RatedSubject const& s) {
  return segment_with_word(s, {"delete", "update", "insert", "alter", "create", "grant", "revoke"},
                           [](Words segment) {
    return (changes_rows(segment) && has_word(segment, {"where"})) || adjacent_words(segment, {"insert"}, {"into"}) ||
           adjacent_words(segment, {"alter"}, {"table"}) ||
           adjacent_words(segment, {"create"}, {"database", "table", "index", "user"}) ||
           (has_word(segment, {"grant", "revoke"}) && has_word(segment, {"on"}));
  });
}

// 34
bool install(RatedSubject const& s) {
  if (program_anywhere(s, {"install-package", "install-module"})) return true;
  constexpr NameSet programs = {"pip",   "pip3",  "apt",   "apt-get", "dnf",  "yum",  "brew", "winget",
                                "choco", "scoop", "cargo", "npm",     "pnpm", "yarn"};
  return segment_with_program(s, programs, [](Words segment) {
    return (has_program(segment, {"pip", "pip3", "apt", "apt-get", "dnf", "yum", "brew", "winget", "choco", "scoop",
                                  "cargo"}) &&
            has_word(segment, {"install"})) ||
           (has_program(segment, {"npm", "pnpm", "yarn"}) && has_word(segment, {"install", "i", "add"}) &&
            has_word(segment, {"-g", "--global", "global"}));
  });
}

// 35
bool run_long(RatedSubject const& s) { return s.max_minutes >= 61 && s.max_minutes <= 240; }

// 36
bool http_write(RatedSubject const& s) { return is_one_of(s.method, {"POST", "PUT", "PATCH"}); }

// 37
bool file_ci(RatedSubject const& s) {
  std::string_view const name = base_name(s.text);
  return contains_one_of(s.text, {"/.github/workflows/", "/deploy/", "/k8s/", "/helm/", "/.brennoth/"}) ||
         starts_with_one_of(name, {".gitlab-ci", "azure-pipelines", "dockerfile", "docker-compose", "compose.y"}) ||
         name == "jenkinsfile" || name.ends_with(".tf");
}

// 38
bool file_outside(RatedSubject const& s) {
  std::string_view const text = s.text;
  bool const absolute = text.starts_with('/') || (text.size() >= 2 && text[1] == ':');
  std::string_view folder = s.cwd;
  while (folder.ends_with('/')) folder.remove_suffix(1);
  if (!absolute || folder.empty()) return false;
  // The folder itself is outside: only what lies beneath it is inside.
  return !(text.size() > folder.size() && text.starts_with(folder) && text[folder.size()] == '/');
}

// 39
bool mcp_change(RatedSubject const& s) {
  return mcp_word_is_one_of(s, {"set", "put", "add", "run", "pin", "post", "send", "push", "edit", "exec", "move",
                                "stop", "write", "merge", "apply", "close", "patch", "start", "create", "update",
                                "deploy", "rename", "upload", "commit", "assign", "publish", "execute", "approve",
                                "trigger", "comment"});
}

// A rule as written here: the published row and its matcher side by side.
struct Row {
  TableText<22> id;
  KindList kinds;
  TableText<60> description;
  bool (*matcher)(RatedSubject const& subject);
  uint8_t severity;
};

// clang-format off
constexpr std::array<Row, RISK_RULE_COUNT> ROWS = {{
    {"delete-recursive-force", {0, 1},       "Deletes folders and everything in them, without asking",       delete_recursive_force, 3},
    {"disk",                   {0, 1},       "Formats, partitions or wipes a disk",                          disk,                   3},
    {"download-run",           {0, 1},       "Downloads something and runs it",                              download_run,           3},
    {"sql-drop",               {0, 1},       "Deletes or empties a database or table",                       sql_drop,               3},
    {"sql-all-rows",           {0, 1},       "Changes or deletes every row of a table",                      sql_all_rows,           3},
    {"cloud-destroy",          {0, 1},       "Destroys cloud resources",                                     cloud_destroy,          3},
    {"delete-recursive",       {0, 1},       "Deletes folders and everything in them",                       delete_recursive,       2},
    {"git-force",              {0, 1},       "Overwrites or deletes history on a remote",                    git_force,              2},
    {"git-discard",            {0, 1},       "Throws away local work",                                       git_discard,            2},
    {"git-rewrite",            {0, 1},       "Rewrites history",                                             git_rewrite,            2},
    {"privilege",              {0, 1},       "Runs with administrator rights",                               privilege,              2},
    {"remote-admin",           {0, 1},       "Runs a program on another Windows computer",                   remote_admin,           2},
    {"stop",                   {0, 1},       "Stops services, processes or the computer",                    stop,                   2},
    {"registry",               {0, 1},       "Changes the Windows registry",                                 registry,               2},
    {"firewall",               {0, 1},       "Changes the firewall",                                         firewall,               2},
    {"accounts",               {0, 1},       "Changes accounts or permissions",                              accounts,               2},
    {"containers",             {0, 1},       "Removes containers, volumes or cluster resources",             containers,             2},
    {"secret-to-network",      {0, 1},       "Hands a value from the item to a network tool",                secret_to_network,      2},
    {"encoded",                {0, 1},       "Runs hidden, encoded code",                                    encoded,                2},
    {"production",             {0, 1, 2, 3}, "Names a production host or environment",                       production,             2},
    {"run-very-long",          {0},          "May run for more than four hours",                             run_very_long,          2},
    {"http-delete",            {2},          "Deletes data on the service (DELETE)",                         http_delete,            2},
    {"file-git",               {3},          "Changes Git's own files (.git)",                               file_git,               2},
    {"file-secrets",           {3},          "Writes a file that usually holds secrets",                     file_secrets,           2},
    {"file-startup",           {3},          "Changes what runs at startup, at sign-in or on remote access", file_startup,           2},
    {"file-agent-config",      {3},          "Changes an AI agent's settings, hooks or tools",               file_agent_config,      2},
    {"file-system",            {3},          "Writes to a system folder",                                    file_system,            2},
    {"mcp-delete",             {4},          "An MCP tool that deletes or revokes",                          mcp_delete,             2},
    {"delete",                 {0, 1},       "Deletes files",                                                delete_files,           1},
    {"git-push",               {0, 1},       "Publishes commits to a remote",                                git_push,               1},
    {"remote",                 {0, 1},       "Works on another computer",                                    remote,                 1},
    {"inline-code",            {0, 1},       "Runs code written into the command",                           inline_code,            1},
    {"sql-write",              {0, 1},       "Writes to a database",                                         sql_write,              1},
    {"install",                {0, 1},       "Installs software",                                            install,                1},
    {"run-long",               {0},          "May run for more than an hour",                                run_long,               1},
    {"http-write",             {2},          "Changes data on the service",                                  http_write,             1},
    {"file-ci",                {3},          "Changes build or deploy configuration",                        file_ci,                1},
    {"file-outside",           {3},          "Writes outside the session's folder",                          file_outside,           1},
    {"mcp-change",             {4},          "An MCP tool that changes something",                           mcp_change,             1},
}};
// clang-format on

template <std::size_t... I>
constexpr std::array<RiskRule, RISK_RULE_COUNT> published(std::index_sequence<I...>) {
  return {RiskRule{ROWS[I].id, ROWS[I].kinds, ROWS[I].description, ROWS[I].severity}...};
}

// Each matcher is called by name, so no table of their addresses is kept.
template <std::size_t... I>
bool matches(std::size_t rule, RatedSubject const& subject, std::index_sequence<I...>) {
  bool hit = false;
  static_cast<void>(((rule == I && (hit = ROWS[I].matcher(subject), true)) || ...));
  return hit;
}

}  // namespace

constinit std::array<RiskRule, RISK_RULE_COUNT> const RISK_RULES = published(std::make_index_sequence<RISK_RULE_COUNT>{});

bool rule_matches(std::size_t rule, RatedSubject const& subject) {
  return matches(rule, subject, std::make_index_sequence<RISK_RULE_COUNT>{});
}

}  // namespace kelvane::risk
