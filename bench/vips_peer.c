/* The libvips peer of bench/compare: one photo turned upright, a logo resized to W x H with
 * Lanczos-3 on premultiplied pixels, composited (over) at X,Y and saved as PNG with libvips'
 * defaults.
 *
 *   vips_peer PHOTO LOGO X Y W H OUT.png
 */
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>

/* Prints the step that failed with the text libvips has gathered in its error buffer, and returns
   1 for main to pass on as the exit status; wrong usage returns 2 instead. */
static int fail(const char* what) {
    fprintf(stderr, "vips_peer: %s: %s\n", what, vips_error_buffer());
    return 1;
}

/* Most calls below only build a libvips pipeline. The pixels are largely computed when
   vips_pngsave pulls them through, so a damaged input may first be reported as "pngsave". */
int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) return fail("init");
    if (argc != 8) {
        fprintf(stderr, "usage: vips_peer PHOTO LOGO X Y W H OUT.png\n");
        return 2;
    }
    const int x = atoi(argv[3]);
    const int y = atoi(argv[4]);
    const int w = atoi(argv[5]);
    const int h = atoi(argv[6]);

    VipsImage* photo = vips_image_new_from_file(argv[1], NULL);
    if (!photo) return fail("photo");
    VipsImage* logo = vips_image_new_from_file(argv[2], NULL);
    if (!logo) return fail("logo");

    VipsImage* upright = NULL;
    if (vips_autorot(photo, &upright, NULL)) return fail("autorot");
    VipsImage* rgba = NULL;
    /* The blend works on images with alpha, so the photo gets a constant, fully opaque one. */
    if (vips_bandjoin_const1(upright, &rgba, 255.0, NULL)) return fail("alpha");

    VipsImage* premultiplied = NULL;
    if (vips_premultiply(logo, &premultiplied, NULL)) return fail("premultiply");
    VipsImage* resized = NULL;
    /* The two scales are independent, so the logo is stretched to exactly W x H. The casts matter:
       840 / 500 in integers would be 1, not 1.68. */
    if (vips_resize(premultiplied, &resized, (double)w / logo->Xsize, "vscale", (double)h / logo->Ysize, "kernel",
                    VIPS_KERNEL_LANCZOS3, NULL)) {
        return fail("resize");
    }
    VipsImage* unpremultiplied = NULL;
    /* vips_composite2 expects plain, not premultiplied, colours unless told otherwise. */
    if (vips_unpremultiply(resized, &unpremultiplied, NULL)) return fail("unpremultiply");
    VipsImage* mark = NULL;
    if (vips_cast(unpremultiplied, &mark, VIPS_FORMAT_UCHAR, NULL)) return fail("cast");

    VipsImage* composited = NULL;
    if (vips_composite2(rgba, mark, &composited, VIPS_BLEND_MODE_OVER, "x", x, "y", y, NULL)) {
        return fail("composite");
    }
    VipsImage* out = NULL;
    /* The blended image is floating point; this brings it back to 8 bits per band for the PNG. */
    if (vips_cast(composited, &out, VIPS_FORMAT_UCHAR, NULL)) return fail("cast");
    if (vips_pngsave(out, argv[7], NULL)) return fail("pngsave");

    g_object_unref(out);
    g_object_unref(composited);
    g_object_unref(mark);
    g_object_unref(unpremultiplied);
    g_object_unref(resized);
    g_object_unref(premultiplied);
    g_object_unref(rgba);
    g_object_unref(upright);
    g_object_unref(logo);
    g_object_unref(photo);
    vips_shutdown();
    return 0;
}
