// Every service host the catalogue helpers talk to, in one table. The
// automated tests reach the same names on loopback through the host map of
// the simulated services, so nothing here changes for them.
export const ORIGINS = {
  tx: {
    web: "https://y.qq.com",
    api: "https://c.y.qq.com",
    unified: "https://u.y.qq.com",
    image: "https://y.gtimg.cn",
  },
  kg: {
    web: "https://www.kugou.com",
    /** The mobile CDN interface: plain http. */
    cdn: "http://mobilecdn.kugou.com",
    cdnSecure: "https://mobilecdn.kugou.com",
    search: "http://mobilecdn.kugou.com",
    lyric: "https://lyrics.kugou.com",
  },
  kw: {
    web: "https://www.kuwo.cn",
    mobile: "https://m.kuwo.cn",
    search: "http://search.kuwo.cn",
    data: "http://qukudata.kuwo.cn",
    chart: "https://wbd.kuwo.cn",
    webApi: "https://wapi.kuwo.cn",
    playlist: "http://nplserver.kuwo.cn",
    image: "https://img1.kuwo.cn",
  },
  wy: {
    web: "https://music.163.com",
  },
  mg: {
    web: "https://music.migu.cn",
    webPlain: "http://music.migu.cn",
    app: "https://pd.musicapp.migu.cn",
    stream: "https://app.pd.nf.migu.cn",
  },
  qs: {
    open: "https://open.qishui.com",
    search: "https://partner.qishui.com",
    image: "https://p3-luna.douyinpic.com",
  },
} as const;

/** "Referer" value of a web origin. */
export const refererOf = (origin: string) => origin + "/";
