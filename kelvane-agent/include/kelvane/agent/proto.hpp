// The records of the agent pipe's request body: `Call` with its ten kinds, `OfferField`,
// `Context` and `ToolUse`; the desktop's reader `parse_call` and the compact writers the
// console programs send them with.
//
// Reading establishes shape and types only (no lengths, no allowed values): the broker judges
// what a call asks for. A failure is one message text, which the envelope check passes on to
// the agent after "unreadable call: ".
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvane::proto {

// Who asks and why; rides in every call as "ctx".
struct Context {
  std::string why;
  std::string model;
  std::string app;
  std::string folder;
  std::string nonce;  // required
  int64_t time = 0;   // required; Unix seconds
  bool operator==(Context const&) const = default;
};

// One tool use an AI coding agent made, as the hook program reports it.
struct ToolUse {
  std::string tool;  // required
  std::string session;
  std::string cwd;
  std::string command;
  std::string description;
  std::string path;
  std::string input;
  uint32_t edits = 0;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
  bool interrupted = false;
  bool is_error = false;
  int64_t time = 0;
  bool operator==(ToolUse const&) const = default;
};

// One extra field of an offered item.
struct OfferField {
  std::string label;
  std::string value;
  bool concealed = false;
  bool operator==(OfferField const&) const = default;
};

// One header of an agent HTTPS request; a list keeps repeated names in order.
struct Header {
  std::string name;
  std::string value;
  bool operator==(Header const&) const = default;
};

// Fields hold their defaults after value-initialisation: empty texts and lists, none, 0, false.
struct Call {
  struct Pair {
    std::string name, machine, code;
    Context ctx;
    bool operator==(Pair const&) const = default;
  };
  struct Find {
    std::string query;
    Context ctx;
    bool operator==(Find const&) const = default;
  };
  struct Http {
    std::string item, method, url;
    std::vector<Header> headers;
    std::optional<std::string> body;
    std::string scope;
    Context ctx;
    bool operator==(Http const&) const = default;
  };
  struct Run {
    std::string item;
    std::vector<std::string> argv;
    std::string scope;
    std::optional<uint32_t> max_minutes;
    Context ctx;
    bool operator==(Run const&) const = default;
  };
  struct Code {
    std::string item;
    Context ctx;
    bool operator==(Code const&) const = default;
  };
  struct Grants {
    Context ctx;
    bool operator==(Grants const&) const = default;
  };
  struct Verify {
    std::string purpose;
    Context ctx;
    bool operator==(Verify const&) const = default;
  };
  struct SaveOffer {
    std::string site, username, password, title;
    Context ctx;
    bool operator==(SaveOffer const&) const = default;
  };
  struct Report {
    ToolUse tool_use;
    Context ctx;
    bool operator==(Report const&) const = default;
  };
  struct OfferItem {
    std::string title, item_type, website, key;
    std::vector<OfferField> fields;
    bool allow_agents = false;
    std::optional<std::string> use_for;
    Context ctx;
    bool operator==(OfferItem const&) const = default;
  };

  // The alternatives stand in the order of the kinds' indexes, 0 (pair) to 9 (offer_item).
  std::variant<Pair, Find, Http, Run, Code, Grants, Verify, SaveOffer, Report, OfferItem> kind;
  bool operator==(Call const&) const = default;
};

// The value of "op": "pair", "find", ..., "offer_item".
std::string_view wire_name(Call const& call);
Context const& context_of(Call const& call);

// Reads a request body. Errors of the JSON text and of the tag end in " at line L column C";
// errors inside the kind's record carry no position. A record's members may come in any
// order; unknown members are ignored; records may also be given as arrays, by position.
[[nodiscard]] std::expected<Call, std::string> parse_call(std::string_view body);

// Append compact JSON: "op" first, then the fields in declared order with every member present
// (an absent option as null), "ctx" last. parse_call reads back an equal Call.
void write_call(Call const& call, std::string& out);
void write_context(Context const& context, std::string& out);
void write_offer_field(OfferField const& field, std::string& out);

}  // namespace kelvane::proto
