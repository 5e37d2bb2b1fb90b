// The desktop's glue around the open vault and the clipboard: the item source the interface
// reads, saving under the sync's vault lock, copying through the clipboard guard, the item
// access log, an offer's completion, and starting the runner of an allowed agent call.
#include <thread>

#include "kelvane/broker/offers.hpp"
#include "kelvane/desktop/app.hpp"
#include "kelvane/host/item_audit.hpp"

namespace kelvane::main {

host::ItemSource item_source(App const& app) {
  return app.vault ? app.vault->item_source() : host::empty_item_source();
}

std::expected<Id, host::SaveRefused> save_item_locked(App& app, item::Item item) {
  // A sync thread writes the vault's files under this lock; the save takes it too and, when a
  // sync changed the files since the open vault was read, reads them again first, so neither
  // write undoes the other.
  auto lock = vault_write_lock(app.sync, app.vault);
  if (!app.vault) return std::unexpected(host::SaveRefused{host::UnlockError{host::UnlockErrorKind::Damaged}, std::move(item)});
  return app.vault->save_item(std::move(item));
}

void copy_to_clipboard(App& app, bool secret) {
  bool const copied = app.clipboard.copy(app.clipboard_record, app.ui->clipboard_text.as_str(), secret, guard_ms(app));
  app.ui->clipboard_text.clear();
  if (!copied) {
    // Nothing reached the clipboard: no success toast, and no copy in the access log.
    app.ui->show_toast(COPY_FAILED_TEXT);
    app.ui->pending_audit.reset();
    return;
  }
  log_item_access(app);
}

void copy_secret(App& app, std::string_view text) {
  if (!app.clipboard.copy(app.clipboard_record, text, true, guard_ms(app))) app.ui->show_toast(COPY_FAILED_TEXT);
}

void clear_clipboard_now(App& app, bool force) {
  app.clipboard.poll(app.clipboard_record, guard_ms(app), force);
  if (!force) return;
  // A read that failed leaves the guard armed: try again a few times, briefly, since this runs
  // on the UI thread.
  for (int attempt = 0; attempt < 5 && app.clipboard.armed; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.clipboard.poll(app.clipboard_record, guard_ms(app), true);
  }
}

bool with_clipboard_text(App& app, void (*use)(App& app, std::string_view text)) {
  struct Taken {
    App* app;
    void (*use)(App&, std::string_view);
    bool used = false;
  } taken{&app, use};
  platform::ClipboardTextSink sink{[](void* context, std::span<uint8_t> text) {
                                     auto& t = *static_cast<Taken*>(context);
                                     t.used = true;
                                     t.use(*t.app, std::string_view(reinterpret_cast<char const*>(text.data()),
                                                                    text.size()));
                                   },
                                   &taken};
  platform::Clipboard const& clipboard = app.clipboard_record;
  // The clipboard wipes its copy of the text once the sink returns.
  return clipboard.get_text(clipboard.context, sink) == platform::ClipboardRead::Text && taken.used;
}

void log_item_access(App& app) {
  std::optional<ui::AuditNote> access = std::exchange(app.ui->pending_audit, std::nullopt);
  if (!access || !app.vault) return;
  host::ItemAuditLine const line = host::item_audit_line(*access, app.vault->account_id(), app.vault->header().device_id,
                                                         platform::unix_seconds(app.services.clock));
  (void)host::append_item_audit(app.vault->folder(), line);
}

void take_vetora_item(App& app) {
  std::optional<std::string> item = std::exchange(app.broker.vetora_item, std::nullopt);
  if (!item) return;
  app.vetora_settings.item = std::move(*item);
  app.vetora_settings.on = true;
  app.ui->vetora_on = true;
  send_reporter_enabled(app, true);
  configure_reporter(app);
}

void finish_offer(App& app, bool saved) {
  std::optional<broker::OfferView> view = broker::offer_view(app.broker);
  auto vault = broker_vault(app);
  broker::answer_offer(app.broker, saved, vault ? &*vault : nullptr, app.env);
  take_vetora_item(app);
  if (app.bar.save_prompt) {
    app.bar.save_prompt->site.clear();
    app.bar.save_prompt->second.clear();
    app.bar.save_prompt->name.clear();
    app.bar.save_prompt.reset();
  }
  if (view && saved) {
    std::string notice;
    if (view->is_item_offer) {
      notice = view->is_update ? "Updated in Kelvane." : "Saved to Kelvane.";
      if (view->reporting) notice += " Reporting to Vetora is on.";
    } else {
      notice = view->is_update ? "Password updated in Kelvane." : "Saved to Kelvane.";
    }
    app.bar.message.set(notice);
    app.notice_deadline = monotonic_ms(app.services.monotonic) + NOTICE_MS;
  }
  if (view) {
    view->host.clear();
    view->username.clear();
    view->title.clear();
  }
  update_bar(app);
}

}  // namespace kelvane::main
