/*
 * Passes stored values to the subsystems through optional links, testing each one before the call
 * because an empty std::function throws.
 */
#include "desktop/desktop.h"

namespace monitor {

void pageScript(hostScope& h, std::string_view script) {
  if (!h.d.closing) h.port.runScript(script);
}

void applyStoredValues(desktop& d, const hostLinks& links) {
  const placement& pos = d.pos;
  // Copied first, since startAI at the end receives d.ai.
  d.ai = pos.AI;
  if (links.configureHistory) links.configureHistory(d.root, d.options);
  if (links.reverseNames) links.reverseNames(d.options.DNS);
  // Restored only if a validSource link exists and accepts it; without that check the stored value
  // is not passed on.
  if (!pos.RecentSource.empty() && links.validSource && links.validSource(pos.RecentSource) &&
      links.setRecentSource)
    links.setRecentSource(pos.RecentSource);
  if (links.setFlowPC) links.setFlowPC(pos.FlowPC);
  if (links.setFlowHost) links.setFlowHost(pos.FlowHost);
  // A private flow source in use wins over a stored router login.
  if (pos.FlowHost.empty() && links.restoreRouter) links.restoreRouter(pos.RouterAccess);
  if (links.startAI) links.startAI(d.ai);
}

}  // namespace monitor
