#include "kelvane/agent/usage_audit.hpp"
#include "kelvane/desktop/activity.hpp"
#include "kelvane/desktop/app.hpp"

namespace kelvane::main {

void refresh_activity(App& app) {
  std::vector<activity::ActivityEntry> const entries = activity::read_entries(app.data_dir / usage::AUDIT_LOG_NAME);
  app.activity_ids = activity::refresh_page(*app.ui, app.activity_ids, entries);
}

}  // namespace kelvane::main
