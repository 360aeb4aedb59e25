// Closing the window while a run goes on: asked first, then the run is stopped and the window
// closes once its completion has come, the event loop running all the while.
#include <QEvent>
#include <QLabel>

#include "desktop/detail/close_guard.hpp"
#include "desktop/detail/review_texts.hpp"
#include "desktop/gui_app.hpp"

namespace quillmere::desktop {

bool detail::CloseGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && !may_close_()) {
    event->ignore();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

bool App::may_close() {
  if (running) {
    if (close_when_stopped) return false;  // asked already; the run is stopping
    const int chosen = shell_->choose_one(root, detail::CLOSE_TITLE, detail::CLOSE_TEXT,
                                          {detail::CLOSE_STOP_CHOICE, detail::CLOSE_KEEP_CHOICE});
    if (chosen != 0) return false;
    // The run may have ended while the question was open; then the window closes at once.
    if (running) {
      close_when_stopped = true;
      cancel_run();
      status_var->setText(detail::STATUS_CLOSING);
      log_queue.put_line("The window closes once the run has stopped.");
      return false;
    }
  }
  // Unsaved edits of the review are asked about once no run goes on, so a close held back
  // here leaves the window as it was, ready for the next run.
  const bool settled = review_settled(detail::BEFORE_CLOSING_WINDOW, true);
  if (!settled) close_when_stopped = false;
  return settled;
}

}  // namespace quillmere::desktop
