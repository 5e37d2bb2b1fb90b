#include "kelvane/broker/dispatch.hpp"

#include <gtest/gtest.h>

#include "desk.hpp"
#include "kelvane/broker/items.hpp"
#include "kelvane/broker/listing.hpp"

namespace kelvane::support {
namespace {

constexpr std::string_view LOCKED =
    "Kelvane is locked. The owner has to unlock it first (unlocking from the S23 is coming with the phone app).";
constexpr std::string_view WHY_ARG = "Say why you need this (the `why` argument). The owner sees it.";
constexpr std::string_view WHY_FIELD = "Say why you need this (the `why` field). The owner sees it.";
constexpr std::string_view NO_ITEM = "No such item. Use kelvane_find for references.";

struct Dispatch : ::testing::Test {
  Desk desk;
  TestClient alice{1};
  TestClient bob{2};
  TestClient stranger{3};

  void SetUp() override {
    desk.b.clients = {paired(alice, "Claude Code"), paired(bob, "Cursor")};
    desk.items = {agent_item(1, "GitHub deploy", "*.github.com, api.example.com"), agent_item(2, "Mail", "")};
  }
  proto::Context ctx(std::string why = "to deploy the site") { return alice.context(T0, std::move(why)); }
  std::string ref(std::size_t i) const { return id_text(desk.items[i]); }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto const& line : audit_lines(desk.dir.path)) out.push_back(text_member(line, "event"));
    return out;
  }
};

proto::Call http(std::string item, std::string method, std::string url, proto::Context ctx) {
  return call_of(proto::Call::Http{std::move(item), std::move(method), std::move(url), {}, std::nullopt, "", std::move(ctx)});
}
proto::Call run(std::string item, std::vector<std::string> argv, proto::Context ctx) {
  return call_of(proto::Call::Run{std::move(item), std::move(argv), "", std::nullopt, std::move(ctx)});
}

TEST_F(Dispatch, Pair) {
  // A new client waits for the owner with its notice shown.
  auto first = desk.send(stranger, call_of(proto::Call::Pair{"New agent", "LAPTOP-2", "ABCD-1234", stranger.context(T0)}));
  EXPECT_FALSE(first.answered());
  EXPECT_EQ(desk.ui->agent_notice_open, 1u);
  EXPECT_EQ(desk.ui->agent_notice.name.as_str(), "New agent");
  EXPECT_EQ(desk.ui->agent_notice.code.as_str(), "ABCD-1234");
  ASSERT_TRUE(desk.b.pairing.has_value());

  // While it waits, every other pairing is refused, even of a client that is paired already.
  auto second = desk.send(alice, call_of(proto::Call::Pair{"Claude Code", "m", "x", alice.context(T0)}));
  EXPECT_EQ(second.reply(), broker::refusal("Another pairing is waiting in Kelvane. Try again in a minute."));

  desk.b.pairing.reset();
  auto again = desk.send(alice, call_of(proto::Call::Pair{"Claude Code", "m", "x", alice.context(T0)}));
  broker::Reply const reply = again.reply();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "This client is already paired.");
  std::string json;
  broker::reply_json(reply, json);
  EXPECT_EQ(json, R"({"ok":true,"text":"This client is already paired.","data":{"identity":")" +
                      sign::public_key_hex(*desk.b.identity_key) + "\"}}");
}

TEST_F(Dispatch, PairWithoutAnIdentityKeyIsRefused) {
  desk.b.identity_key.reset();
  fs::remove(desk.dir / "AGENT-IDENTITY.KEY");
  FailingRandom no_randomness;
  broker::Env env = desk.env();
  env.random = no_randomness.source();
  auto channel = broker::make_reply_channel();
  desk.keep(broker::handle_call(desk.b, request_of(stranger.key_hex, call_of(proto::Call::Pair{"n", "m", "c", {}}),
                                                   std::move(channel.sender)),
                                nullptr, *desk.ui, env));
  Waiting waiting{std::move(channel.receiver)};
  EXPECT_EQ(waiting.text(), broker::NO_IDENTITY);
  EXPECT_FALSE(desk.b.pairing.has_value());
  EXPECT_EQ(desk.ui->agent_notice_open, 0u);
}

TEST_F(Dispatch, GatesBeforeEachKind) {
  auto find = [&](std::string why) { return call_of(proto::Call::Find{"", ctx(std::move(why))}); };
  struct Case {
    std::string_view why;
    bool open;
    TestClient* client;
    proto::Call call;
    std::string_view text;  // empty: not refused by the gates
  };
  std::vector<Case> cases;
  cases.push_back({"a client that is not paired", true, &stranger, find("long enough"),
                   "This client is not paired with Kelvane. Run: kelvane-mcp pair --client <id> --name \"<name>\""});
  cases.push_back({"locked comes before the why check", false, &alice, find(""), LOCKED});
  cases.push_back({"a locked http call", false, &alice, http(ref(0), "GET", "https://api.example.com/", ctx()), LOCKED});
  cases.push_back({"a locked run call", false, &alice, run(ref(0), {"ls"}, ctx()), LOCKED});
  cases.push_back({"a locked code call", false, &alice, call_of(proto::Call::Code{ref(0), ctx()}), LOCKED});
  cases.push_back({"a why of 3 bytes after trimming", true, &alice, find(" \tabc \n"), WHY_ARG});
  cases.push_back({"a why of 4 bytes", true, &alice, find("abcd"), ""});
  cases.push_back({"grants need neither vault nor why", false, &alice, call_of(proto::Call::Grants{ctx("")}), ""});
  cases.push_back({"a verify call while locked, with no why", false, &alice, call_of(proto::Call::Verify{"p", ctx("")}), WHY_FIELD});
  cases.push_back({"a save offer with no why", false, &alice,
                   call_of(proto::Call::SaveOffer{"https://x.com", "u", "p", "t", ctx("no")}), WHY_FIELD});
  proto::Call::OfferItem no_why;
  no_why.ctx = ctx("");
  cases.push_back({"an item offer with no why", false, &alice, call_of(no_why), WHY_FIELD});
  for (auto& c : cases) {
    SCOPED_TRACE(c.why);
    desk.open = c.open;
    auto waiting = desk.send(*c.client, std::move(c.call));
    if (c.text.empty()) {
      broker::Reply reply = waiting.reply();
      EXPECT_TRUE(reply.ok) << reply.text;
    } else {
      EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
    }
  }
}

TEST_F(Dispatch, Find) {
  item::Item with_code = agent_item(3, "Ops console", "ops.example.com");
  with_code.kind = item::ItemKind::ApiKey;
  with_code.otp.emplace();
  item::Item note = agent_item(4, "GitHub note");
  note.kind = item::ItemKind::PrivateNote;
  item::Item kept_away = make_item(5, "GitHub private");
  item::Item caps = agent_item(6, "ÉCOLE Portal", "Upper.Example.com");
  caps.website.set("https://PORTAL.example.org");
  desk.items = {desk.items[0], desk.items[1], with_code, note, kept_away, caps};
  auto titles = [&](std::string query) {
    auto waiting = desk.send(alice, call_of(proto::Call::Find{std::move(query), ctx()}));
    broker::Reply reply = waiting.reply();
    std::vector<std::string> out;
    for (auto const& entry : std::get<json::Array>(reply.data.data))
      out.push_back(text_member(std::get<json::Object>(entry.data), "title"));
    return out;
  };
  struct Case {
    std::string_view why;
    std::string query;
    std::vector<std::string> titles;
  } const cases[] = {
      {"an empty query lists every allowed sign-in and API key", "  ",
       {"GitHub deploy", "Mail", "Ops console", "ÉCOLE Portal"}},
      {"the title, whatever its case", "github", {"GitHub deploy"}},
      {"full Unicode lower-casing of title and query", "  école ", {"ÉCOLE Portal"}},
      {"the hosts text is searched as stored", "*.github", {"GitHub deploy"}},
      {"but not lower-cased: a hosts-only match in another case fails", "upper.example", {}},
      {"the website, lower-cased", "portal.example.org", {"ÉCOLE Portal"}},
      {"nothing", "nowhere", {}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(titles(c.query), c.titles);
  }
}

TEST_F(Dispatch, FindEntriesAndTheirAudit) {
  desk.items[0].otp.emplace();
  auto waiting = desk.send(alice, call_of(proto::Call::Find{"  GitHub ", ctx()}));
  std::string json;
  broker::reply_json(waiting.reply(), json);
  EXPECT_EQ(json, "{\"ok\":true,\"text\":\"1 item(s). Use the item reference with kelvane_http, or with kelvane_run "
                  "where \\\"use\\\" lists run.\",\"data\":[{\"hosts\":\"*.github.com, api.example.com\",\"item\":\"" +
                      ref(0) + "\",\"title\":\"GitHub deploy\",\"use\":[\"http\",\"code\",\"run\"]}]}");
  auto lines = audit_lines(desk.dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "query"), "  GitHub ");
  EXPECT_EQ(*json::find(lines[0], "results"), json::Value{uint64_t{1}});

  auto none = desk.send(alice, call_of(proto::Call::Find{"zzz", ctx()}));
  EXPECT_EQ(none.reply(), broker::success("No item matches that the owner allows AI agents to use.", json::Value{json::Array{}}));
}

TEST_F(Dispatch, Code) {
  desk.items[0].otp.emplace();
  item::Item locked_away = make_item(7, "Bank");
  locked_away.otp.emplace();
  desk.items.push_back(locked_away);
  std::string upper = ref(0);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string_view why;
    std::string item;
    std::string_view text;  // empty: queued for approval
  } const cases[] = {
      {"no such item", "nothing", NO_ITEM},
      {"an item without two-step parameters", ref(1), "This item has no two-step code the owner allows AI agents to use."},
      {"an item agents may not use", id_text(locked_away), "This item has no two-step code the owner allows AI agents to use."},
      {"a reference in capitals with spaces around it", "  " + upper + " ", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto waiting = desk.send(alice, call_of(proto::Call::Code{c.item, ctx()}));
    if (c.text.empty()) {
      EXPECT_FALSE(waiting.answered());
      ASSERT_TRUE(desk.b.shown.has_value());
      EXPECT_EQ(desk.ui->approval->is_code, 1);
    } else {
      EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
    }
  }
}

TEST_F(Dispatch, Http) {
  item::Item locked_away = make_item(7, "Bank");
  desk.items.push_back(locked_away);
  struct Case {
    std::string_view why;
    std::string item;
    std::string method;
    std::string url;
    std::string_view text;  // empty: queued
  } const cases[] = {
      {"no such item", "x", "GET", "https://api.example.com/", NO_ITEM},
      {"an item agents may not use", id_text(locked_away), "GET", "https://api.example.com/",
       "The owner has not allowed AI agents to use this item."},
      {"a method in small letters", ref(0), "get", "https://api.example.com/", "Method not allowed."},
      {"an unknown method", ref(0), "TRACE", "https://api.example.com/", "Method not allowed."},
      {"a plain http URL", ref(0), "GET", "http://api.example.com/", "only https:// URLs are allowed"},
      {"a host outside the patterns", ref(0), "GET", "https://evil.example.net/",
       "evil.example.net is not one of this item's hosts (*.github.com, api.example.com)."},
      {"\"*.\" does not admit the name itself", ref(0), "GET", "https://github.com/",
       "github.com is not one of this item's hosts (*.github.com, api.example.com)."},
      {"empty hosts refuse every URL", ref(1), "GET", "https://api.example.com/",
       "api.example.com is not one of this item's hosts ()."},
      {"\"*.\" admits one label more", ref(0), "PATCH", "https://api.github.com/repos", ""},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto waiting = desk.send(alice, http(c.item, c.method, c.url, ctx()));
    if (c.text.empty()) {
      EXPECT_FALSE(waiting.answered());
      EXPECT_TRUE(desk.b.shown.has_value());
    } else {
      EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
    }
  }
  EXPECT_TRUE(desk.jobs.empty());
}

TEST_F(Dispatch, HostPatterns) {
  struct Case {
    std::string_view patterns;
    std::string_view host;
    bool allowed;
  } const cases[] = {
      {"api.example.com", "api.example.com", true},
      {" API.Example.COM ,x", "api.example.com", true},  // trimmed, capitals made small
      {"*.example.com", "a.example.com", true},
      {"*.example.com", "a.b.example.com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", ".example.com", false},   // no character before the dot
      {"*.example.com", "badexample.com", false},
      {"", "example.com", false},
      {" , ,", "example.com", false},
      {"example.com", "example.com.evil.net", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.patterns) + " / " + std::string(c.host));
    EXPECT_EQ(broker::host_allowed(c.patterns, c.host), c.allowed);
  }
}

TEST_F(Dispatch, HttpAndRunUnderAGrantBecomeJobsAtOnce) {
  broker::add_grant(desk.b, alice.key_hex, desk.items[0], 4, desk.env());
  auto h = desk.send(alice, http(ref(0), "GET", "https://api.example.com/v1", ctx()));
  auto r = desk.send(alice, run(ref(0), {"ls"}, ctx()));
  EXPECT_FALSE(desk.b.shown.has_value());
  ASSERT_EQ(desk.jobs.size(), 2u);
  auto const& http_job = std::get<broker::HttpJob>(desk.jobs[0]);
  EXPECT_EQ(text_member(http_job.audit, "via"), "grant");
  EXPECT_EQ(text_member(http_job.audit, "who"), "Claude Code");
  EXPECT_EQ(text_member(std::get<broker::RunJob>(desk.jobs[1]).audit, "via"), "grant");
  // Another client's call is not covered by that grant.
  auto other = desk.send(bob, http(ref(0), "GET", "https://api.example.com/v1", bob.context(T0)));
  EXPECT_EQ(desk.jobs.size(), 2u);
  EXPECT_TRUE(desk.b.shown.has_value());
}

TEST_F(Dispatch, Run) {
  item::Item locked_away = make_item(7, "Bank");
  desk.items.push_back(locked_away);
  std::vector<std::string> too_many(65, "x");
  struct Case {
    std::string_view why;
    std::string item;
    std::vector<std::string> argv;
    std::string_view text;  // empty: queued
    bool logged;
  } const cases[] = {
      {"no such item", "x", {"ls"}, NO_ITEM, false},
      {"an empty argument list", ref(0), {}, "Give the command as an argument list: the program first.", true},
      {"65 arguments", ref(0), too_many, "That command line is too long (at most 64 arguments and 8 KB).", true},
      {"an argument with a NUL", ref(0), {"ls", std::string("a\0b", 3)}, "An argument has a NUL character.", true},
      {"an item agents may not use", id_text(locked_away), {"ls"}, "The owner has not allowed AI agents to use this item.", true},
      {"a good call waits for the owner", ref(0), {"ls", "-l"}, "", false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::size_t const before = audit_lines(desk.dir.path).size();
    auto waiting = desk.send(alice, run(c.item, c.argv, ctx()));
    if (c.text.empty()) {
      EXPECT_FALSE(waiting.answered());
    } else {
      EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
    }
    auto lines = audit_lines(desk.dir.path);
    ASSERT_EQ(lines.size(), before + (c.logged ? 1 : 0));
    if (c.logged) {
      EXPECT_EQ(text_member(lines.back(), "event"), "run_refused");
      EXPECT_EQ(text_member(lines.back(), "reason"), c.text);
      EXPECT_EQ(text_member(lines.back(), "client"), "Claude Code");
    }
  }
}

TEST_F(Dispatch, Verify) {
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "\xC3\xA9";  // 200 characters of 2 bytes
  auto blank = desk.send(alice, call_of(proto::Call::Verify{" \t ", ctx()}));
  EXPECT_EQ(blank.reply(), broker::refusal("Say what the verification is for (the `purpose` field)."));

  desk.open = false;  // works while locked
  auto waiting = desk.send(alice, call_of(proto::Call::Verify{"  " + two_hundred + " ", ctx()}));
  EXPECT_FALSE(waiting.answered());
  ASSERT_TRUE(desk.b.verification.has_value());
  EXPECT_EQ(desk.b.verification->purpose, two_hundred.substr(0, 300));
  EXPECT_EQ(desk.b.verification->asked_at, T0);
  auto lines = audit_lines(desk.dir.path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text_member(lines[0], "event"), "verify_asked");
  EXPECT_EQ(text_member(lines[0], "purpose"), two_hundred.substr(0, 300));

  auto second = desk.send(bob, call_of(proto::Call::Verify{"other", bob.context(T0)}));
  EXPECT_EQ(second.reply(), broker::refusal("Another verification is waiting in Kelvane. Answer it first."));
}

TEST_F(Dispatch, SaveOffer) {
  auto offer = [&](std::string site, std::string user, std::string password) {
    return call_of(proto::Call::SaveOffer{std::move(site), std::move(user), std::move(password), "Title", ctx()});
  };
  constexpr std::string_view BAD = "A save offer needs a site with http:// or https://, and a username or a password.";
  struct Case {
    std::string_view why;
    proto::Call call;
    std::string_view text;  // empty: queued
  } const cases[] = {
      {"no scheme", offer("example.com", "u", "p"), BAD},
      {"a scheme in capitals", offer("HTTPS://example.com", "u", "p"), BAD},
      {"no host", offer("https://", "u", "p"), BAD},
      {"neither user name nor password", offer("https://example.com", "  ", ""), BAD},
      {"a password alone", offer("  https://example.com/login ", "", "pw"), ""},
  };
  desk.open = false;  // queued while locked, nothing shown
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto waiting = desk.send(alice, c.call);
    if (c.text.empty())
      EXPECT_FALSE(waiting.answered());
    else
      EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
  }
  ASSERT_EQ(desk.b.offers.size(), 1u);
  EXPECT_EQ(desk.b.offers[0].site, "https://example.com/login");
  EXPECT_EQ(desk.b.offers[0].host, "example.com");
  EXPECT_EQ(desk.b.offers[0].limit, 180);
  // The call no longer holds the password: the offer has its own wiped copy.
  EXPECT_EQ(std::get<proto::Call::SaveOffer>(desk.b.offers[0].request.call.kind).password, "");
  EXPECT_EQ(events(), (std::vector<std::string>{"offer_received"}));
}

TEST_F(Dispatch, TheNinthOfferIsRefused) {
  desk.open = false;
  std::vector<Waiting> waiting;
  for (int i = 0; i < 8; ++i)
    waiting.push_back(desk.send(alice, call_of(proto::Call::SaveOffer{"https://a.com", "u" + std::to_string(i), "", "", ctx()})));
  auto ninth = desk.send(alice, call_of(proto::Call::SaveOffer{"https://a.com", "u9", "", "", ctx()}));
  EXPECT_EQ(ninth.reply(), broker::refusal("Too many offers are waiting."));
  // An item offer with 9 fields is refused for its fields before the queue is looked at.
  proto::Call::OfferItem nine;
  nine.title = "T";
  nine.item_type = "api_key";
  nine.website = "https://a.com";
  nine.key = "k";
  nine.fields.resize(9, proto::OfferField{"l", "v", false});
  nine.ctx = ctx();
  EXPECT_EQ(desk.send(alice, call_of(nine)).reply(), broker::refusal("An offered item has at most 8 fields (`fields`)."));
  nine.fields.resize(1);
  EXPECT_EQ(desk.send(alice, call_of(nine)).reply(), broker::refusal("Too many offers are waiting."));
}

TEST_F(Dispatch, OfferItemChecks) {
  auto make = [&](auto change) {
    proto::Call::OfferItem offer;
    offer.title = "  Vetora key ";
    offer.item_type = "api_key";
    offer.website = "https://vetora.example.com";
    offer.key = " key-123 ";
    offer.fields = {{" Device key ", " abc ", true}};
    offer.use_for = std::nullopt;
    offer.ctx = ctx();
    change(offer);
    return call_of(std::move(offer));
  };
  std::string const site_500 = "https://a.com/" + std::string(486, 'x');
  ASSERT_EQ(site_500.size(), 500u);
  struct Case {
    std::string_view why;
    proto::Call call;
    std::string_view text;  // empty: accepted
  } const cases[] = {
      {"an empty title", make([](auto& o) { o.title = " "; }), "An offered item needs a title of 1 to 120 characters (`title`)."},
      {"a title of 121 characters", make([](auto& o) { o.title = std::string(121, 't'); }),
       "An offered item needs a title of 1 to 120 characters (`title`)."},
      {"a title of 120 two-byte characters", make([](auto& o) {
         o.title.clear();
         for (int i = 0; i < 120; ++i) o.title += "\xC3\xA9";
       }), ""},
      {"another item type", make([](auto& o) { o.item_type = "login"; }),
       "An offered item must be an API key item (`item_type`: \"api_key\")."},
      {"a website of 500 characters", make([&](auto& o) { o.website = site_500; }), ""},
      {"a website of 501 characters", make([&](auto& o) { o.website = site_500 + "y"; }),
       "An offered item needs a website with https:// or http:// and a host, at most 500 characters (`website`)."},
      {"a website without scheme", make([](auto& o) { o.website = "vetora.example.com"; }),
       "An offered item needs a website with https:// or http:// and a host, at most 500 characters (`website`)."},
      {"an empty key", make([](auto& o) { o.key = "  "; }), "An offered item needs a key of at most 1024 bytes (`key`)."},
      {"a key of 1025 bytes", make([](auto& o) { o.key = std::string(1025, 'k'); }),
       "An offered item needs a key of at most 1024 bytes (`key`)."},
      {"a second field without label", make([](auto& o) { o.fields.push_back({" ", "v", false}); }),
       "Field 2 needs a label of 1 to 64 bytes."},
      {"a value of 513 bytes", make([](auto& o) { o.fields[0].value = std::string(513, 'v'); }),
       "The value of the field \xE2\x80\x9C" "Device key\xE2\x80\x9D is longer than 512 bytes."},
      {"use_for something else", make([](auto& o) { o.use_for = "billing"; }), "`use_for` is null or \"vetora_reporting\"."},
      {"use_for empty means no reporting", make([](auto& o) { o.use_for = ""; }), ""},
      {"use_for reporting", make([](auto& o) { o.use_for = "vetora_reporting"; }), ""},
  };
  desk.open = false;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    desk.b.offers.clear();
    auto waiting = desk.send(alice, c.call);
    if (c.text.empty()) {
      EXPECT_FALSE(waiting.answered());
      ASSERT_EQ(desk.b.offers.size(), 1u);
    } else {
      EXPECT_EQ(waiting.reply(), broker::refusal(c.text));
    }
  }
  desk.b.offers.clear();
  auto kept = desk.send(alice, make([](auto& o) { o.use_for = ""; }));
  ASSERT_EQ(desk.b.offers.size(), 1u);
  broker::PendingOffer const& offer = desk.b.offers[0];
  EXPECT_EQ(offer.title, "Vetora key");
  EXPECT_EQ(offer.host, "vetora.example.com");
  EXPECT_EQ(offer.item->key.as_str(), "key-123");
  EXPECT_EQ(offer.item->fields[0].label.as_str(), "Device key");
  EXPECT_EQ(offer.item->fields[0].value.as_str(), "abc");
  EXPECT_FALSE(offer.item->reporting);
  EXPECT_EQ(offer.limit, 900);
}

TEST_F(Dispatch, GrantsListing) {
  desk.b.grants = {
      {alice.key_hex, "a-ends-now", T0 - 10, T0},
      {alice.key_hex, "a-later", T0 - 10, T0 + 1},
      {bob.key_hex, "b-forever", T0 - 10, std::nullopt},
      {alice.key_hex, "a-forever", T0 - 10, std::nullopt},
  };
  auto waiting = desk.send(alice, call_of(proto::Call::Grants{ctx("")}));
  std::string json;
  broker::reply_json(waiting.reply(), json);
  EXPECT_EQ(json,
            R"({"ok":true,"text":"2 grant(s) running.","data":[)"
            R"({"covers":"every command and request for this item","item":"a-later","until":1700000001},)"
            R"({"covers":"every command and request for this item","item":"a-forever","until":null}]})");
  auto none = desk.send(stranger, call_of(proto::Call::Grants{ctx("")}));
  EXPECT_FALSE(none.reply().ok);
}

TEST_F(Dispatch, NetworkIsReadAtEveryCall) {
  desk.test.computer.gateway = "10.0.0.1";
  (void)desk.send(alice, call_of(proto::Call::Grants{ctx("")}));
  EXPECT_EQ(desk.b.network, "10.0.0.1");
  desk.test.computer.gateway.reset();
  (void)desk.send(stranger, call_of(proto::Call::Grants{ctx("")}));
  EXPECT_FALSE(desk.b.network.has_value());
}

TEST(FieldsByLabel, TrimmedAndLowerCased) {
  item::Item item = make_item(1, "x");
  item.extra_count = 3;
  item.extra_fields[0].label.set(" Password ");
  item.extra_fields[0].value.set("one");
  item.extra_fields[1].label.set("Other");
  item.extra_fields[2].label.set("PASSWORD");
  item.extra_fields[2].value.set("two");
  std::vector<std::string> const names = {"password"};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(broker::fields_by_label(item::extra_fields(item), names), (Pairs{{"password", "one"}, {"password", "two"}}));
}

}  // namespace
}  // namespace kelvane::support
