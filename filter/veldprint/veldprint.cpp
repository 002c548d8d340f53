// veldprint: the streaming filter.  Every record of a page goes to the
// printer as it is made, one complete document per page, in page order.
#include "../encode/encode.h"
#include "../frame/frame.h"
#include "../frame/settings.h"
#include "../output/output.h"

extern const bool BufferedDuplexDriver = false;

// One page: document start, settings, rows, bands, document end.  The page
// image is allocated before anything of the page is written, so a page that
// cannot get its memory leaves the output ending on a complete document.
void page_driver(FilterJob &job)
{
    PageGeometry geometry = page_geometry(job.header);
    ImageBuffer = allocate_page_image(geometry);
    if (!ImageBuffer)
        no_memory_exit(job);

    start_doc(job.out);
    StartPage(job.ppd, &job.header);
    read_page_rows(job, ImageBuffer, geometry);
    pbm_pages(ImageBuffer, geometry.rawW, geometry.rawBpl, geometry.height, job.out);
    end_doc(job.out);
    report_page_finished();
    EndPage();
}

// Nothing is held back, so nothing is left at the end of the job.
void end_of_job(FilterJob &job)
{
    (void)job;
}

int main(int argc, char **argv)
{
    return filter_main(argc, argv);
}
