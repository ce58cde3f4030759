/* Reads one audio file with libsndfile the way a renderer built on it would: sf_open, then
   every frame as float, in blocks. Prints one JSON line: whether it opened, the format,
   channels, rate, the frames declared and read, an FNV-1a hash of the float samples read,
   and libsndfile's error text.

       cc -O2 -o sndfile_probe sndfile_probe.c $(pkg-config --cflags --libs sndfile)
       ./sndfile_probe FILE       exit 0: every declared frame read; 1: refused at open;
                                  3: fewer (or more) frames than declared
       ./sndfile_probe --formats  the major formats and codecs this libsndfile reads

   A test tool for comparing readers, not part of the product build. */
#include <sndfile.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void printJsonString (const char* s)
{
    putchar ('"');

    for (; s != NULL && *s != '\0'; ++s)
    {
        const unsigned char c = (unsigned char) *s;

        if (c == '"' || c == '\\')
            printf ("\\%c", c);
        else if (c < 0x20)
            printf ("\\u%04x", c);
        else
            putchar (c);
    }

    putchar ('"');
}

static int listFormats (void)
{
    int count = 0;
    sf_command (NULL, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof (int));

    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info = { .format = i };
        sf_command (NULL, SFC_GET_FORMAT_MAJOR, &info, sizeof (info));
        printf ("major  0x%06x  %-6s %s\n", info.format, info.extension ? info.extension : "", info.name);
    }

    sf_command (NULL, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof (int));

    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info = { .format = i };
        sf_command (NULL, SFC_GET_FORMAT_SUBTYPE, &info, sizeof (info));
        printf ("codec  0x%06x  %s\n", info.format, info.name);
    }

    char version[128];
    sf_command (NULL, SFC_GET_LIB_VERSION, version, sizeof (version));
    printf ("%s\n", version);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: sndfile_probe FILE | --formats\n");
        return 2;
    }

    if (strcmp (argv[1], "--formats") == 0)
        return listFormats();

    SF_INFO info;
    memset (&info, 0, sizeof (info));
    SNDFILE* file = sf_open (argv[1], SFM_READ, &info);

    if (file == NULL)
    {
        printf ("{\"open\": false, \"error\": ");
        printJsonString (sf_strerror (NULL));
        printf ("}\n");
        return 1;
    }

    /* At most 2^16 samples a block, whatever the channel count claims. */
    const int channels = info.channels > 0 ? info.channels : 1;
    const sf_count_t blockFrames = channels >= 65536 ? 1 : 65536 / channels;
    float* buffer = malloc ((size_t) blockFrames * (size_t) channels * sizeof (float));

    if (buffer == NULL)
    {
        printf ("{\"open\": true, \"error\": \"no memory for a block\"}\n");
        return 4;
    }

    uint64_t hash = 1469598103934665603ull;
    sf_count_t framesRead = 0;

    for (;;)
    {
        const sf_count_t n = sf_readf_float (file, buffer, blockFrames);

        if (n <= 0)
            break;

        const unsigned char* bytes = (const unsigned char*) buffer;

        for (size_t i = 0; i < (size_t) n * (size_t) channels * sizeof (float); ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;

        framesRead += n;
    }

    printf ("{\"open\": true, \"format\": \"0x%08x\", \"channels\": %d, \"samplerate\": %d, \"frames\": %lld, "
            "\"frames_read\": %lld, \"hash\": \"%016llx\", \"error\": ",
            info.format, info.channels, info.samplerate, (long long) info.frames, (long long) framesRead,
            (unsigned long long) hash);
    printJsonString (sf_error (file) != SF_ERR_NO_ERROR ? sf_strerror (file) : "");
    printf ("}\n");

    free (buffer);
    sf_close (file);
    return framesRead == info.frames ? 0 : 3;
}
