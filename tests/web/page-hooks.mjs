// Module resolution for tests/web/page.mjs: a web/ module imported as part of a fresh page ("?page=N") imports its
// web/ neighbours as part of the same page, so each page gets its own copy of the whole module graph it reaches.
const WEB = new URL('../../web/', import.meta.url).href;

export async function resolve(specifier, context, next) {
  const found = await next(specifier, context);
  const parent = context.parentURL ? new URL(context.parentURL) : null;
  const page = parent && parent.href.startsWith(WEB) ? parent.searchParams.get('page') : null;
  if (!page || !found.url.startsWith(WEB) || found.url.includes('?')) return found;
  return Object.assign({}, found, { url: found.url + '?page=' + page });
}
