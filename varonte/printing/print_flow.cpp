// The print of the main program without its dialog, and the queue window's texts.
#include "varonte/printing/print_flow.h"

#include "libs/base/job_submit.h"
#include "libs/base/msg.h"
#include "libs/base/printsrv.h"
#include "libs/base/sys.h"
#include "libs/base/sys_text.h"
#include "varonte/printing/host_output.h"
#include "varonte/printing/page_hosts.h"
#include "varonte/printing/print_hosts.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

enum { MSG_NO_RASTER_HOST = 193, MSG_NO_ANSWER = 816 };

void put(char *dst, size_t size, const char *src)
{
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

// The page files rendered for a job that no host will fetch, and the name they were made after.
void remove_pages(const char *image_path, int pages)
{
    for (int i = 0; pages >= 2 && i < pages; i++) {
        char name[1100];
        if (job_page_name(image_path, i, name, sizeof name))
            unlink(name);
    }
    unlink(image_path);
    prt_page_record_remove(image_path);
}

} // namespace

void prt_job_fill(PrintJobRecord *job, const PrinterRecord *printer, const char *profile, int copies,
                  const char *what)
{
    job_record_clear(job);
    put(job->printer, sizeof job->printer, printer->name);
    put(job->driver, sizeof job->driver, printer->driver);
    put(job->model, sizeof job->model, printer->model);
    put(job->profile, sizeof job->profile, profile);
    job->paper_index = printer->paper_index;
    job->dpi = printer->dpi;
    // The host fetches the page images from this machine by the address it sees it by.
    char address[20];
    prt_host_local_address_of(printer, address);
    put(job->raster_host, sizeof job->raster_host, address);
    put(job->user, sizeof job->user, sys_user_name());
    const PaperSize &paper = printer->papers[printer->paper_index < PRT_MAX_PAPERS ? printer->paper_index : 0];
    job->paper_width = paper.width;
    job->paper_height = paper.height ? paper.height : uint16_t(paper.width * 297 / 210);
    job->tiles_across = job->tiles_down = 1;
    job->tile_colourway[0] = 1;
    job->delete_images = 1;
    job->copies = uint8_t(copies < 1 ? 1 : copies > 255 ? 255 : copies);
    // A design not yet saved is named as its file is.
    char host[64];
    net_host_name(host);
    job_set_origin(job, host, what && *what ? what : "print");
}

int prt_submit_poll_ms = 3000;

int prt_print_run(const PrinterRecord *printer, PrintJobRecord *job, const ChartParams *params,
                  const char *image_path)
{
    // A print that ends before its job is sent leaves no page image: the temporary name taken
    // for it, and the sheets made before a failing or cancelled one. Why it failed is kept.
    RenderPlan plan{};
    auto unsent = [&](int result, int rendered = 0) {
        if (printer->kind != CONN_FILE) {
            const int err = errno;
            remove_pages(image_path, rendered);
            errno = err;
        }
        return result;
    };
    if (prt_render_plan(printer, params, &plan) != 0)
        return unsent(PRINT_FILE_ERROR);
    // The job counts its page images in a byte.
    if (printer->kind != CONN_FILE && plan.files > 255)
        return unsent(PRINT_TOO_MANY_PAGES);
    if (strlen(image_path) >= sizeof job->image_path)
        return unsent(PRINT_FILE_ERROR);
    put(job->image_path, sizeof job->image_path, image_path);
    // Beside the pages, whose job has them: none yet. A later run takes the pages of a run that
    // ended before its job was sent.
    if (printer->kind != CONN_FILE)
        prt_page_record_not_sent(image_path);
    int pages = prt_render_pages(printer, image_path, params);
    if (pages < 0)
        return unsent(PRINT_FILE_ERROR, plan.files);
    if (pages == 0)
        return unsent(PRINT_CANCELLED, plan.files);
    job->page_count = uint8_t(pages < 2 ? 0 : pages);
    if (printer->kind == CONN_FILE)
        return PRINT_DONE;
    // The request waits on the host: off the window's thread, on copies of its own. A wait
    // the user gives up gives up the print: what the host took is withdrawn, even once
    // released, and the outcome is waited for in turn.
    struct Submit {
        PrinterRecord printer;
        PrintJobRecord job;
        SubmitRef submission;
        std::mutex lock;
        std::condition_variable ran;
        bool over = false; // r holds the submission's result
        int r = SUBMIT_NO_ANSWER;
        bool withdraw_at_end = false; // given up, and no wait for the withdrawal could run
    };
    auto submit = std::make_shared<Submit>();
    submit->printer = *printer;
    submit->job = *job;
    submit->submission = job_submit_begin(prt_host_name_of(printer).c_str());
    // Once no host has the job (it never went out, was refused or withdrawn, or the host no
    // longer lists it), nothing will fetch its pages; while that is not known they stay.
    submit->submission->gone = [path = std::string(image_path), pages] { remove_pages(path.c_str(), pages); };
    // Before the job goes out, its key and where the connection reached its host are written
    // beside the pages; pages whose record cannot say so have none, and later runs keep them.
    submit->submission->keyed = [path = std::string(image_path), host = prt_host_name_of(printer)](const char *key,
                                                                                                   int fd) {
        if (!prt_page_record_sent(path.c_str(), host.c_str(), key, fd))
            prt_page_record_remove(path.c_str());
    };
    const int waited = prt_host_wait_for([submit] {
        const int r = prt_host_job_submit(&submit->printer, &submit->job, submit->submission);
        bool withdraw;
        {
            std::lock_guard<std::mutex> g(submit->lock);
            submit->r = r;
            submit->over = true;
            withdraw = submit->withdraw_at_end;
        }
        submit->ran.notify_all();
        if (withdraw) {
            if (r == SUBMIT_DONE)
                job_submit_withdraw(submit->submission); // a host that keeps it is told later
            return;
        }
        // The queue shows the new job once its host has been asked again; a host slow to
        // answer is not waited for past a moment.
        if (r == SUBMIT_DONE)
            prt_jobs_poll_now(prt_submit_poll_ms, prt_host_slot_of(&submit->printer));
    });
    if (waited == PRT_WAIT_NOT_RUN) {
        // Nothing went out and nothing is given up; the wait told why. No job names the pages.
        job_submit_drop(submit->submission);
        remove_pages(image_path, pages);
        return PRINT_NOT_RUN;
    }
    if (waited == PRT_WAIT_GIVEN_UP) {
        job_submit_give_up(submit->submission);
        // This wait given up too, a job the host keeps is told later (job_submit_notices).
        const int withdrawn = prt_host_wait_for([submit] {
            std::unique_lock<std::mutex> g(submit->lock);
            submit->ran.wait(g, [&] { return submit->over; });
            if (submit->r == SUBMIT_DONE) {
                g.unlock();
                const int r = job_submit_withdraw(submit->submission);
                g.lock();
                submit->r = r;
            }
        });
        if (withdrawn == PRT_WAIT_GIVEN_UP)
            return PRINT_CANCELLED;
        if (withdrawn == PRT_WAIT_NOT_RUN) {
            // Still under way, the sending withdraws what it released on its own thread; ended,
            // a released job is withdrawn by a settling of its own, or, with no thread for
            // that either, the user is told that the host kept it.
            std::unique_lock<std::mutex> g(submit->lock);
            if (!submit->over) {
                submit->withdraw_at_end = true;
                return PRINT_CANCELLED;
            }
            if (submit->r == SUBMIT_DONE) {
                g.unlock();
                memcpy(job->key, submit->job.key, sizeof job->key);
                return job_submit_withdraw_later(submit->submission) == SUBMIT_GIVEN_UP ? PRINT_CANCELLED
                                                                                       : PRINT_NOT_WITHDRAWN;
            }
        }
    }
    memcpy(job->key, submit->job.key, sizeof job->key);
    switch (submit->r) {
    case SUBMIT_DONE: return PRINT_DONE;
    case SUBMIT_REFUSED: return PRINT_REFUSED;
    case SUBMIT_UNCONFIRMED: return PRINT_UNCONFIRMED;
    case SUBMIT_GIVEN_UP: return PRINT_CANCELLED;
    case SUBMIT_NOT_WITHDRAWN: return PRINT_NOT_WITHDRAWN;
    default: return PRINT_SUBMIT_FAILED;
    }
}

const char *prt_host_text(int slot_msg, const char *fallback, int slot, const PrinterRecord *printer)
{
    // Named by the host the job was for.
    static char text[200];
    char host[63] = "";
    if (slot < 0 || (printer && printer->kind == CONN_REMOTE))
        put(host, sizeof host, prt_host_name_of(printer).c_str());
    else
        prt_host_slot_name(slot, host);
    snprintf(text, sizeof text, msg_format(slot_msg, fallback), host);
    return text;
}

const char *prt_print_failure_text(int result, const PrinterRecord *printer, const char *output_file)
{
    if (result == PRINT_SUBMIT_FAILED && printer)
        return prt_host_text(MSG_NO_ANSWER, "The print server %s does not answer.", -1, printer);
    if (result == PRINT_UNCONFIRMED) {
        static std::string text;
        text = job_submit_unconfirmed_text(prt_host_name_of(printer).c_str());
        return text.c_str();
    }
    if (result == PRINT_SUBMIT_FAILED)
        return msg_text(MSG_NO_RASTER_HOST);
    if (result == PRINT_REFUSED) {
        static std::string text;
        text = prt_host_refused_text(printer, output_file);
        return text.c_str();
    }
    return nullptr;
}

void prt_queue_line(const PrintJobRecord *job, const char *local_address, char *out, size_t size)
{
    std::string name = job_display_name(job);
    char part[96];
    if (job->page_count != 0) {
        snprintf(part, sizeof part, " #%d", job->current_page + 1);
        name += part;
    }
    if (job->copies > 1) {
        snprintf(part, sizeof part, " (%d/%d)", job->current_copy + 1, job->copies);
        name += part;
    }
    if (field(job->raster_host, sizeof job->raster_host) != local_address) {
        name += " [" + field(job->machine, sizeof job->machine) + "]";
    }
    put(out, size, name.c_str());
}

uint32_t prt_queue_colour(int state)
{
    switch (state) {
    case 4:
    case 6: return 0xff0000;
    case 2:
    case 3:
    case 9:
    case 11:
    case 12:
    case 13: return 0xffff00;
    default: return 0xffffff;
    }
}

void prt_queue_status(const PrintJobRecord *job, char *out, size_t size, int *slot)
{
    *slot = 0;
    out[0] = 0;
    if (job->state == JOB_SHOWN_AS_SLOT_130) {
        *slot = 130;
        return;
    }
    if (job->state == JOB_SPOOLER_PRINTING) {
        *slot = 141;
        return;
    }
    std::string status = field(job->status, sizeof job->status);
    if (status.empty())
        *slot = job->state == JOB_HELD ? 131 : 130;
    else
        put(out, size, status.c_str());
}

void prt_caption_expand(const char *tmpl, const CaptionInfo *info, char *out, size_t size)
{
    const size_t cap = size < 512 ? size - 1 : 511;
    std::string s;
    auto add = [&](const std::string &t) { s += t; };
    struct tm tm_now {};
    localtime_r(&info->now, &tm_now);
    auto stamp = [&](const char *f) {
        char b[32];
        strftime(b, sizeof b, f, &tm_now);
        add(b);
    };
    const double res = info->ppmm > 0 ? info->ppmm : 1;
    char b[96];
    for (const char *p = tmpl; *p && s.size() < cap; p++) {
        if (*p != '$') {
            s += *p;
            continue;
        }
        if (!p[1])
            break;
        switch (*++p) {
        case 'c': snprintf(b, sizeof b, "%d", info->colours), add(b); break;
        case 'd': stamp("%d"); break;
        case 'e':
            snprintf(b, sizeof b, "%d,%d", int(info->repeat_width / res), int(info->repeat_height / res));
            add(b);
            break;
        case 'm': stamp("%m"); break;
        case 'n': add(sys_path_name_text(info->design_path ? info->design_path : "", SYS_NAME_FIRST_DOT)); break;
        case 'p': add(info->printer ? info->printer : ""); break;
        case 'r': snprintf(b, sizeof b, "%.2f", info->ppmm), add(b); break;
        case 's': snprintf(b, sizeof b, "%d,%d", int(info->width / res), int(info->height / res)), add(b); break;
        case 't': stamp("%H:%M"); break;
        case 'v':
            if (info->colourway) {
                int depth = 0;
                for (const char *q = info->colourway; *q; q++) {
                    if (*q == '(')
                        depth++;
                    else if (*q == ')')
                        depth = depth > 0 ? depth - 1 : 0;
                    else if (depth == 0)
                        s += *q;
                }
            }
            break;
        case 'y': stamp("%Y"); break;
        default: break;
        }
    }
    if (s.size() > cap)
        s.resize(cap);
    memcpy(out, s.data(), s.size());
    out[s.size()] = 0;
}
