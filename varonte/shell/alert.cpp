// Questions of the workstation before unsaved work is dropped.
#include "libs/base/msg.h"
#include "varonte/document/doc.h"
#include "varonte/shell/alert.h"

// 1 go on, 0 cancel.
int alert_confirm_discard()
{
    if (cur_doc.state < DOC_MODIFIED)
        return 1;
    return alert_box('!', msg_text(403), msg_text(175), msg_text(41), nullptr);
}
