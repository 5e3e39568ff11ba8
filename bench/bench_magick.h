// ImageMagick beside the suite's own code in the benchmarks: Debian's policy caps it at 128
// megapixels and 1 GiB of disk cache, too little for the benchmarks' images, so a run
// writes a policy of its own into its scratch folder and points ImageMagick at it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

inline void bench_magick_policy(const std::string &dir, const char *disk)
{
    const std::string policy = dir + "/policy.xml";
    if (FILE *p = fopen(policy.c_str(), "w")) {
        fprintf(p,
                "<policymap>\n"
                "  <policy domain=\"resource\" name=\"memory\" value=\"4GiB\"/>\n"
                "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
                "  <policy domain=\"resource\" name=\"area\" value=\"1GP\"/>\n"
                "  <policy domain=\"resource\" name=\"disk\" value=\"%s\"/>\n"
                "</policymap>\n",
                disk);
        fclose(p);
    }
    setenv("MAGICK_CONFIGURE_PATH", dir.c_str(), 1);
}
