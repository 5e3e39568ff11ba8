#include "varonte/document/undo.h"
#include "varonte/document/doc.h"
#include "varonte/document/mem.h"
#include "varonte/document/seam.h"
#include "varonte/document/seg.h"

// No undo step is ever open yet: nothing is journaled, only the free is done.
VT_SEAM int undo_journal_segment(int row, int column, int free_flag)
{
    if (free_flag) {
        RowSegment s = seg_at(row, column);
        if (!(*s.size_word & SEG_FOREIGN))
            free_i(*s.data);
    }
    return 1;
}
