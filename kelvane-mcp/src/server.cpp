#include "kelvane/mcp/server.hpp"

#include <cerrno>
#include <unistd.h>

#include "kelvane/core/text.hpp"
#include "kelvane/core/typed_text.hpp"
#include "kelvane/mcp/agent_call.hpp"
#include "kelvane/mcp/sorted_json.hpp"
#include "kelvane/mcp/tools.hpp"

namespace kelvane::mcp {

namespace {

json::Value text_value(std::string_view text) { return json::Value{std::string(text)}; }

json::Value initialize(ServerState& state, json::Value const& params) {
  if (member(params, "clientInfo") != nullptr) {
    json::Value const& info = *member(params, "clientInfo");
    std::string joined = string_arg(info, "name") + " " + string_arg(info, "version");
    state.app = std::string(text::trim_white_space(joined));
  }
  json::Value const* version = member(params, "protocolVersion");
  json::Value protocol = version != nullptr && version->kind() == json::Kind::String ? *version
                                                                                       : text_value(PROTOCOL_VERSION);
  json::Object tools{{"listChanged", json::Value{false}}};
  json::Object capabilities{{"tools", json::Value{std::move(tools)}}};
  json::Object server_info{{"name", text_value("kelvane")}, {"version", text_value(SERVER_VERSION)}};
  return json::Value{json::Object{{"capabilities", json::Value{std::move(capabilities)}},
                                  {"instructions", text_value(INSTRUCTIONS)},
                                  {"protocolVersion", std::move(protocol)},
                                  {"serverInfo", json::Value{std::move(server_info)}}}};
}

json::Value call_tool(ServerState& state, json::Value const& params) {
  std::string const name = string_arg(params, "name");
  json::Value const* given = member(params, "arguments");
  json::Value const arguments = given != nullptr ? *given : json::Value{json::Object{}};
  if (auto const* failure = std::get_if<std::string>(&state.key)) return tool_result(*failure, true);

  ToolCall call = build_tool_call(name, arguments, state.app, state.random);
  if (auto* refusal = std::get_if<std::string>(&call)) return tool_result(std::move(*refusal), true);
  client::Reply const reply = call_agent(std::get<sign::SigningKey>(state.key), std::get<proto::Call>(call));
  return tool_result(result_text(reply), !reply.ok);
}

// A line of standard input at a time; a last line without a line feed counts too.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // False at the end of the input or when reading fails.
  bool next(std::string& line) {
    for (;;) {
      std::size_t end = buffer_.find('\n', scanned_);
      if (end != std::string::npos) {
        line.assign(buffer_, 0, end + 1);
        buffer_.erase(0, end + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      char chunk[65536];
      ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (got < 0 || buffer_.empty()) return false;
        line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return true;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

}  // namespace

std::optional<std::string> handle_line(ServerState& state, std::string_view line) {
  if (text::trim_white_space(line).empty()) return std::nullopt;
  auto message = json::parse(line);
  if (!message || message->kind() != json::Kind::Object) return std::nullopt;
  json::Value const* id = member(*message, "id");
  if (id == nullptr) return std::nullopt;
  std::string const method = string_arg(*message, "method");
  json::Value const* given = member(*message, "params");
  json::Value const params = given != nullptr ? *given : json::Value{nullptr};

  json::Object answer{{"id", *id}, {"jsonrpc", text_value("2.0")}};
  if (method == "ping") {
    answer.push_back({"result", json::Value{json::Object{}}});
  } else if (method == "initialize") {
    answer.push_back({"result", initialize(state, params)});
  } else if (method == "tools/list") {
    answer.push_back({"result", json::Value{json::Object{{"tools", tool_list()}}}});
  } else if (method == "tools/call") {
    answer.push_back({"result", call_tool(state, params)});
  } else {
    json::Object error{{"code", json::Value{int64_t{-32601}}}, {"message", text_value("method not found: " + method)}};
    answer.push_back({"error", json::Value{std::move(error)}});
  }
  std::string out;
  write_sorted(json::Value{std::move(answer)}, out);
  return out;
}

int serve(std::span<std::string const> args, Streams io, platform::RandomSource const& random) {
  auto client_id = client_arg(args);
  if (!client_id) {
    write_text(io.err, client_id.error() + "\n");
    return 2;
  }
  ServerState state;
  state.client_id = *client_id;
  state.random = random;
  if (auto key = load_or_create_key(*client_id, false, random)) state.key = std::move(*key);
  else state.key = std::move(key.error());

  LineReader reader(io.in);
  std::string line;
  while (reader.next(line)) {
    if (!text::is_utf8(line)) return 0;
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    auto answer = handle_line(state, text);
    if (!answer) continue;
    *answer += '\n';
    if (!write_text(io.out, *answer)) return 0;
  }
  return 0;
}

}  // namespace kelvane::mcp
