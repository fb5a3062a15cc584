#pragma once
// The shell's set-up once the UI loop runs: the hooks other parts call, then the background tasks.
namespace meterly::shell {

class AppState;

// Installs the logs-read hook and starts the taskbar widget task, the tray promotion retries and the refresh
// loop. stopShell removes the hook and stops every task; a hook call still in flight finds the state gone and
// does nothing.
void startShell(AppState& app);
// The logs-read hook alone: a finished log read hands its totals to the stored snapshots.
void connectLogsReadHook(AppState& app);
void stopShell(AppState& app);

}  // namespace meterly::shell
