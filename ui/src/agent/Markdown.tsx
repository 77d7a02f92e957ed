// The agent's text as Markdown (with the GitHub extensions): never its raw HTML, which shows as
// text; links only to the addresses `safe_url` lets through, opened outside the window; images
// never fetched, their alt text shown instead.
import { memo, type ComponentProps } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { safe_url } from "./links";

const PLUGINS = [remarkGfm];

function Link({ href, children }: ComponentProps<"a">) {
  const url = typeof href === "string" ? safe_url(href) : "";
  if (url === "") return <span className="md-nolink">{children}</span>;
  return (
    <a href={url} target="_blank" rel="noopener noreferrer" title={url}>
      {children}
    </a>
  );
}

function Picture({ alt }: ComponentProps<"img">) {
  return <span className="md-image">{alt === undefined || alt === "" ? "image" : alt}</span>;
}

const COMPONENTS: Components = {
  a: ({ node: _, ...props }) => <Link {...props} />,
  img: ({ node: _, ...props }) => <Picture {...props} />,
};

export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <div className="md">
      <ReactMarkdown remarkPlugins={PLUGINS} components={COMPONENTS} urlTransform={safe_url}>
        {text}
      </ReactMarkdown>
    </div>
  );
});
