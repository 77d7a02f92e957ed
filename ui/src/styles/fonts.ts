// The page's type, bundled so it works offline: Geist, Geist Mono and Doto, and Caveat, which is
// declared for later use and set by no style. Imported from script, each sheet on its own, so the
// build sees every font file it names.
import "@fontsource/geist/400.css";
import "@fontsource/geist/500.css";
import "@fontsource/geist/600.css";
import "@fontsource/geist/700.css";
import "@fontsource/geist-mono/400.css";
import "@fontsource/geist-mono/500.css";
import "@fontsource/geist-mono/600.css";
import "@fontsource/doto/700.css";
import "@fontsource/doto/800.css";
import "@fontsource/doto/900.css";
import "@fontsource/caveat/500.css";
import "@fontsource/caveat/600.css";
