// Every text of the editor's interface. Another language is a copy of this file.

export const T = {
  appName: "Folio",
  locale: "hu-HU",
  loading: "Betöltés…",

  connection: {
    connecting: "Kapcsolódás a programhoz…",
    open: "Kapcsolódva",
    lost: "A kapcsolat a programmal megszakadt – újracsatlakozás…",
    ended:
      "A Folio program befejeződött (nem volt megnyitott projekt). Indítsd el újra, majd töltsd be újra ezt az oldalt.",
    retry: "Újrapróbálás",
  },

  noProject: "Nincs megnyitott projekt",
  openFolder: "Mappa megnyitása",
  openingFolder: "Mappa kiválasztása…",
  folderLabel: "Projektmappa",

  welcome: {
    title: "Üdvözöl a Folio",
    lead: "Portfólió weboldal szerkesztése JSON nélkül. Válaszd ki a projekt mappáját: a webhely a projekt.json fájlban él, a képek a kepek mappában.",
    hint: "Üres mappát is választhatsz: a Folio létrehozza benne a szükséges fájlokat.",
  },

  loadError: {
    title: "A projekt.json nem olvasható",
    body: "A Folio nem írja felül: az első mentéskor félreteszi projekt.json.unreadable-… néven, így semmi nem vész el. Addig az alapértelmezett dokumentummal dolgozol. A hiba oka:",
    dismiss: "Értettem",
  },

  save: {
    saved: "Mentve",
    unsaved: "Nem mentett változások",
    saving: "Mentés…",
    failed: "A mentés nem sikerült",
    waiting: "Mentésre vár (nincs kapcsolat)",
    conflict: "Közben más is módosította a projektet: a változásaidat ráírtuk a legújabb változatra.",
  },
  undo: "Visszavonás",
  redo: "Újra",
  undoHint: "Visszavonás (Ctrl+Z)",
  redoHint: "Újra (Ctrl+Shift+Z)",

  generate: {
    button: "Weboldal generálása",
    running: "Generálás…",
    stages: {
      variants: "Képváltozatok",
      pages: "Oldalak",
      galleries: "Galériák",
      sitemap: "Oldaltérkép",
    },
    progressLabel: "A generálás állása",
    done: "A weboldal elkészült",
    doneIn: (folder) => `A weboldal elkészült a projektmappában: ${folder}`,
    canPublish: "Most már közzéteheted a „Közzététel” gombbal.",
    failed: (detail) => `A weboldal generálása nem sikerült: ${detail}`,
    openSite: "Webhely megnyitása",
    siteOpened: "A webhely megnyílt a böngészőben",
  },

  sidebar: {
    label: "Oldalak és webhely",
    pages: "Oldalak",
    newPage: "Új oldal neve",
    addPage: "Oldal hozzáadása",
    pageExists: (title) => `Már van „${title}” című oldal: azt nyitottam meg.`,
    dragPage: (title) => `${title} áthelyezése (húzd, vagy nyilakkal)`,
    hidden: "Rejtett",
    hide: (title) => `${title} elrejtése a menüből`,
    show: (title) => `${title} megjelenítése a menüben`,
    deletePage: (title) => `${title} törlése`,
    homePage: "Kezdőlap",
    site: "Webhely",
    siteSettings: "Webhely beállításai",
    projects: "Portfólió projektek",
    projectCount: (n) => `${n} projekt`,
  },

  confirm: {
    deletePageTitle: "Oldal törlése",
    deletePage: (title) =>
      `Biztosan törlöd a(z) „${title}” oldalt? Az oldal blokkjai nem jelennek meg többé.`,
    delete: "Törlés",
    cancel: "Mégse",
  },

  canvas: {
    label: "Az oldal blokkjai",
    empty: "Ez az oldal még üres.",
    emptyHint: "Adj hozzá egy blokkot:",
    insert: "Blokk beszúrása ide",
    addBlock: "Blokk hozzáadása",
    palette: "Blokktípusok",
    block: (label) => `${label} blokk`,
    moveUp: "Mozgatás fel",
    moveDown: "Mozgatás le",
    drag: "Blokk áthelyezése (húzd, vagy nyilakkal)",
    duplicate: "Másolat készítése",
    remove: "Blokk törlése",
    rendering: "Előnézet készül…",
    previewFailed: "Ennek a blokknak nem készíthető előnézet. Nézd át a beállításait.",
    programSaid: (message) => `A program üzenete: ${message}`,
    unknownType: "Ismeretlen blokktípus",
  },

  inspector: {
    label: "Tulajdonságok",
    tabs: "Szerkesztő panelek",
    properties: "Tulajdonságok",
    ai: "AI",
    page: "Oldal",
    pageTitle: "Oldal címe",
    pageDescription: "Oldal leírása (keresőknek)",
    pageHidden: "Elrejtés a navigációból",
    pageKey: "Fájl",
    noBlockHint: "Válassz ki egy blokkot az előnézetben a szerkesztéséhez.",
    deselect: "Vissza az oldal beállításaihoz",
    blockId: "Azonosító",
  },

  site: {
    title: "Webhely beállításai",
    site_title: "Webhely címe",
    site_subtitle: "Alcím",
    site_description: "Leírás (keresőknek)",
    footer_text: "Lábléc szövege",
    email: "E-mail cím",
    site_url: "Nyilvános cím (URL)",
    theme: "Téma",
    font: "Betűtípus",
    themeNames: { Dark: "Sötét", Light: "Világos" },
    site_icon: "Webhely ikonja",
    siteIconHint:
      "Egy kép közepéből készül a böngészőlapok és a telefonok kezdőképernyőjének ikonja. Kép nélkül a webhely címének kezdőbetűi látszanak.",
    modern_image_formats: "Modern képformátumok",
    modernFormatsHint:
      "A képek WebP változatban is elkészülnek: a mai böngészők a kisebb fájlt töltik le, a régebbiek az eredeti formátumot.",
  },

  projects: {
    title: "Portfólió projektek",
    hint: "Minden projekt kap egy csempét a galéria blokkokban és egy saját oldalt a munkaim mappában.",
    folders:
      "A projekt képei a munkaim mappa projekt nevéből képzett almappájába kerülnek (például „Esküvők” → munkaim/eskuvok/), a csempe képe ott a cover.jpg.",
    name: (n) => `${n}. projekt neve`,
    add: "Projekt hozzáadása",
    newName: "Új projekt neve",
    remove: (name) => `${name || "Projekt"} eltávolítása`,
    up: (name) => `${name || "Projekt"} feljebb`,
    down: (name) => `${name || "Projekt"} lejjebb`,
    empty: "Még nincs projekt.",
    exists: (name) => `Már van „${name}” nevű projekt: két azonos nevű projekt egy mappán és egy galériaoldalon osztozna.`,
    folder: (path) => `Mappa: ${path}`,
    folderNew: (path) => `Mappa: ${path} (új)`,
    folderExisting: (path, summary) => `Mappa: ${path} (meglévő, ${summary})`,
    folderMissing: "még nincs meg: a generáláskor üresen jön létre.",
    otherFolder: (folder) =>
      `A meglévő „${folder}” mappát ez a név nem használja: azt lent, a „Hozzáadás projektként” gombbal veheted fel.`,
    contents: ({ pictures = 0, videos = 0, texts = 0 }) =>
      [pictures && `${pictures} kép`, videos && `${videos} videó`, texts && `${texts} szöveg`].filter(Boolean).join(", ") || "üres",
    noCover: "Nincs borítókép",
    hasCover: "Van borítókép",
    foldersTitle: "Mappák a munkaim mappában",
    foldersHint: "A projektmappádban talált mappák és a tartalmuk. Amelyik még nem projekt, egy kattintással felveheted.",
    noFolders: "A munkaim mappában még nincs mappa.",
    foldersFailed: "A munkaim mappa nem olvasható",
    usedBy: (name) => `Projekt: ${name}`,
    notUsed: "Még nem projekt",
    adopt: "Hozzáadás projektként",
    adoptName: (folder) => `„${folder}” hozzáadása projektként`,
    adopted: (name) => `${capitalised(article(name))} „${name}” projekt felvéve.`,
    renameTitle: "Mappa átnevezése",
    renameText: (from, to, name) =>
      `A projekt mappájának neve a projekt nevéből képződik. A Folio átnevezi ${article(from)} „${from}” mappát erre: „${to}” (munkaim/${to}/), és felveszi ${article(name)} „${name}” projektet, amely ezt a mappát használja. A mappában lévő fájlok nem változnak.`,
    renameOk: "Átnevezés és hozzáadás",
    renameExists: (to) => `Nem nevezhető át: már van munkaim/${to}/ nevű mappa vagy fájl. Nevezd át vagy helyezd át azt, aztán próbáld újra.`,
    renameFailed: "A mappa átnevezése nem sikerült",
    chooseCover: "Borítókép választása",
    chooseCoverFor: (folder) => `Borítókép választása: ${folder}`,
    coverTitle: (folder) => `Borítókép: ${folder}`,
    coverHint: "A kiválasztott képből készül a cover.jpg: ez a projekt csempéje a galéria blokkokban.",
    coverPicture: (file) => `${file} legyen a borítókép`,
    noPictures: "Ebben a mappában nincs kép.",
    replaceCoverTitle: "Borítókép cseréje",
    replaceCover: (folder, file) =>
      `A munkaim/${folder}/ mappában már van borítókép (cover.jpg). Lecseréled a(z) „${file}” képre? A régi borítókép felülíródik.`,
    replace: "Csere",
    coverSet: (folder) => `Elkészült a munkaim/${folder}/cover.jpg.`,
    coverFailed: "A borítókép nem készült el",
    close: "Bezárás",
  },

  fields: {
    title: "Cím",
    subtitle: "Alcím",
    text: "Szöveg",
    image: "Kép",
    chooseImage: "Kép választása",
    imageMissing: "Ez a kép nincs meg a projektmappában, ezért nem jelenik meg. Válassz egyet a „Kép választása” gombbal.",
    alt: "Alternatív szöveg",
    caption: "Képaláírás",
    description: "Képaláírás",
    text_align: "Igazítás",
    height: "Magasság",
    heightNatural: "természetes",
    overlay: "Sötétítés",
    grid_layout: "Elrendezés",
    html_code: "HTML kód",
    button_text: "Gomb felirata",
    button_url: "Hivatkozás (URL)",
    button_color: "Gomb színe",
    button_align: "Gomb helye",
    margin: "Külső margó (CSS)",
    container_layout: "Irány",
    container_gap: "Térköz (CSS)",
    container_height: "Magasság",
    galleryNote: "A csempék a webhely portfólió projektjeiből készülnek.",
    editProjects: "Projektek szerkesztése",
    colorText: (label) => `${label} (CSS érték)`,
    mailTo: "Levél az e-mail címre",
    linkHint: "Saját oldalhoz az oldal fájlnevét írd, például rolam.html; a javaslatok között megtalálod.",
  },

  align: { left: "Balra", center: "Középre", right: "Jobbra", justify: "Sorkizárt" },
  layout: { row: "Sorokban", column: "Egymás alatt" },
  flexDirection: {
    row: "Vízszintes",
    column: "Függőleges",
    "row-reverse": "Vízszintes, fordított",
    "column-reverse": "Függőleges, fordított",
  },

  grid: {
    images: "Képek",
    add: "Képek hozzáadása",
    empty: "Még nincs kép a galériában.",
    item: (n) => `${n}. kép`,
    path: "Fájl",
    up: (n) => `${n}. kép feljebb`,
    down: (n) => `${n}. kép lejjebb`,
    remove: (n) => `${n}. kép eltávolítása`,
    selectCard: (n) => `${n}. kép kijelölése`,
    dragCard: (n) => `${n}. kép áthelyezése (húzd, vagy nyilakkal)`,
    dragHandle: "Áthelyezés (húzd, vagy nyilakkal)",
    addInPreview: "Képek hozzáadása a galériához",
    deleteSelected: "Kijelöltek törlése",
    noneSelected: "Nincs kijelölt kép: kattints a képekre a kijelöléshez.",
  },

  container: {
    items: "Elemek",
    published: "Csak az első öt elem jelenik meg a webhelyen.",
    notPublished: "nem jelenik meg",
    item: (n, kind) => `${n}. elem – ${kind}`,
    kinds: { text: "Szöveg", image: "Kép", button: "Gomb", html: "HTML" },
    add: (kind) => `+ ${kind}`,
    addGroup: "Elem hozzáadása",
    up: (n) => `${n}. elem feljebb`,
    down: (n) => `${n}. elem lejjebb`,
    remove: (n) => `${n}. elem eltávolítása`,
    content: "Tartalom",
    font_size: "Betűméret (px)",
    src: "Kép",
    border_radius: "Lekerekítés (px)",
    max_height: "Legnagyobb magasság (px)",
    text: "Felirat",
    url: "Hivatkozás (URL)",
    color: "Szín",
    flex: "Rugalmasság (flex)",
    margin: "Margó (CSS)",
    align_horizontal: "Vízszintes igazítás",
    align_vertical: "Függőleges igazítás",
    empty: "Még nincs elem.",
    layout: "Elrendezés",
    newText: "Új szöveg",
    newButton: "Gomb",
  },

  flexAlign: {
    "flex-start": "Elejére",
    center: "Középre",
    "flex-end": "Végére",
    stretch: "Kitöltés",
    "space-between": "Szétosztva",
  },

  ai: {
    title: "AI szerkesztés",
    intro: "Írd le, mit változtasson az AI a webhelyen. A kulcsot a Folio a rendszer kulcstartójában őrzi, nem a projektben.",
    instruction: "Utasítás",
    instructionPlaceholder: "Például: írd át a bemutatkozó szöveget barátságosabbra",
    provider: "Szolgáltató",
    model: "Modell",
    key: "API kulcs",
    keyStored: "Kulcs elmentve – új kulcs beírásával cserélhető",
    keyMissing: "Nincs elmentett kulcs",
    keyNotNeeded: "A helyi Ollamához nem kell kulcs",
    deleteKey: "Kulcs törlése",
    keyDeleted: "A kulcs törölve",
    ask: "AI kérése",
    running: "Az AI dolgozik… Közben nyugodtan szerkeszthetsz tovább.",
    done: (n) => `Az AI végzett: ${n} módosítás.`,
    failed: "Az AI szerkesztés nem sikerült",
    needInstruction: "Írj be egy utasítást.",
  },

  publish: {
    button: "Közzététel",
    running: "Közzététel…",
    title: "Közzététel",
    close: "Bezárás",
    intro:
      "A Folio a legenerált webhelyet feltölti a tárhelyedre, vagy egy mappába másolja. Mindig csak azt küldi el, ami változott, a képekből és videókból pedig előbb eltávolítja a rejtett adatokat (például a felvétel helyét).",

    targetTitle: "Hová kerüljön a webhely?",
    kind: "Cél",
    kinds: {
      folder: "Mappa ezen a gépen vagy hálózati meghajtón",
      sftp: "SFTP szerver (ajánlott)",
      ftps: "FTPS szerver (titkosított FTP)",
      ftp: "FTP szerver (titkosítás nélkül)",
    },
    folder: "Célmappa",
    folderPlaceholder: "például /home/anna/weboldal",
    folderHint: "A mappa teljes elérési útja. A projektmappán kívül kell lennie.",
    host: "Szerver címe",
    hostPlaceholder: "például ftp.tarhely.hu",
    port: "Port",
    portHint: (port) => `Üresen: ${port}`,
    user: "Felhasználónév",
    remotePath: "Mappa a szerveren",
    remotePathPlaceholder: "például public_html",
    remotePathHint: "Ahová a tárhelyszolgáltatód szerint a webhely fájljai kerülnek. Üresen: a belépés utáni mappa.",
    login: "Belépés",
    loginPassword: "Jelszóval",
    loginKey: "Kulcsfájllal",
    keyFile: "Privát kulcs fájlja",
    keyFilePlaceholder: "például /home/anna/.ssh/id_ed25519",
    password: "Jelszó",
    passphrase: "A kulcs jelmondata (ha van)",
    passwordStored: "Jelszó elmentve – új beírásával cserélhető",
    passwordMissing: "Nincs elmentett jelszó",
    passphraseStored: "Jelmondat elmentve – új beírásával cserélhető",
    passphraseMissing: "Nincs elmentett jelmondat",
    deletePassword: "Jelszó törlése",
    deletePassphrase: "Jelmondat törlése",
    passwordDeleted: "Az elmentett jelszó törölve.",
    passphraseDeleted: "Az elmentett jelmondat törölve.",
    caFile: "CA-tanúsítvány fájlja (nem kötelező)",
    caFileHint: "Csak saját szerverhez kell, amelynek tanúsítványát magad állítottad ki. Tárhelyszolgáltatónál hagyd üresen.",
    ftpWarning:
      "Sima FTP-nél a jelszavad és a fájlok titkosítatlanul utaznak a hálózaton, útközben bárki elolvashatja őket. Ha a tárhelyed ismeri, válaszd inkább az SFTP-t vagy az FTPS-t.",
    targetRefused: "A Folio nem tudja elmenteni ezt a célt.",
    save: "Cél mentése",
    saved: "A cél elmentve.",
    test: "Kapcsolat kipróbálása",
    testing: "Kapcsolódás…",
    testOk: "A kapcsolat működik: a Folio be tudott lépni, és tud írni a célba.",

    runTitle: "Feltöltés",
    lastPublished: (when) => `Utoljára közzétéve: ${when}`,
    neverPublished: "Ide még nem volt közzététel.",
    review: "Mi változik? – Áttekintés",
    reviewAgain: "Új áttekintés",
    reviewing: "Fájlok átnézése…",
    summaryTitle: "Ez történik a közzétételkor:",
    upload: "Új fájlok",
    replace: "Frissülő fájlok",
    remove: "Törlődnek a célból",
    unchanged: "Változatlan fájlok",
    files: (n) => `${n} fájl`,
    filesOfSize: (n, size) => `${n} fájl, ${size}`,
    nothingToDo: "Nincs változás: a közzétett webhely már naprakész.",
    skipped: (n) => `Kihagyott fájlok (${n})`,
    full: "Minden fájl újraküldése (ha a célban kézzel is változtattál)",
    go: "Közzététel",
    stale: "A webhely a legutóbbi generálás óta változott: most még a régi változata kerülne fel.",
    generateFirst: "Generálás most",
    generating: "A webhely generálása…",
    generateFailed: (detail) => `A webhely generálása nem sikerült: ${detail}`,
    stages: { scan: "Fájlok átnézése", upload: "Feltöltés", delete: "Törlés a célból" },
    progressLabel: "A közzététel állása",
    sent: (size) => `${size} elküldve`,
    doneTitle: "A webhely közzétéve",
    doneNotice: "A webhely közzétéve.",
    nothingChanged: "Nem volt mit feltölteni: a közzétett webhely már naprakész volt.",
    uploaded: "Feltöltve",
    replaced: "Frissítve",
    deleted: "Törölve a célból",
    bytes: "Elküldve összesen",
    staleAfter: "A webhely közben változott: generáld újra, és tedd közzé még egyszer.",
    otherRun: "Közzététel folyik…",
    otherRunEnded: "A közzététel véget ért.",
    details: "Részletek",
    retry: "Újrapróbálás",
    hostKeyWaiting: "A szerver azonosítója kérdéses: válaszodra vár.",
    hostKeyDeclined: "Nem fogadtad el a szerver azonosítóját, ezért a Folio nem küldött neki semmit.",
    trustFailed: (detail) => `A szerver azonosítója nem menthető: ${detail}`,
    failed: "A közzététel nem sikerült.",
    failures: {
      publishing_running: "Már folyik egy közzététel. Várd meg, amíg véget ér.",
      generation_running: "A webhely generálása még tart. Ha elkészült, próbáld újra.",
      not_generated: "A webhely még nincs legenerálva. Előbb generáld le, utána közzéteheted.",
      no_folder: "Nincs megnyitott projekt.",
      no_target: "Még nincs megadva, hová kerüljön a webhely: add meg fent, és mentsd el.",
      bad_target: "A cél beállítása nem jó. Javítsd ki fent, és mentsd el újra.",
      unsupported_target: "Ez a fajta cél ebben a változatban még nem használható. Válassz mappát.",
      auth_failed:
        "A szerver nem engedett be. Nézd meg, jó-e a felhasználónév és a jelszó (kulcsfájlnál a fájl és a jelmondata).",
      host_unreachable:
        "A szerver nem érhető el. Nézd meg, jó-e a szerver címe és a port, és van-e internetkapcsolat.",
      tls_required:
        "A szerver nem ajánl titkosított kapcsolatot, ezért a Folio semmit nem küldött el, a jelszót sem. Kérdezd meg a tárhelyszolgáltatót, ismeri-e az SFTP-t vagy az FTPS-t.",
      certificate_invalid:
        "A szerver tanúsítványa nem érvényes, ezért a Folio nem küldte el a jelszavadat. Saját szervernél add meg a CA-tanúsítvány fájlját; egyébként kérdezd meg a tárhelyszolgáltatót.",
      remote_full: "Betelt a tárhely a célban. Szabadíts fel helyet, vagy kérj nagyobb tárhelyet, aztán próbáld újra.",
      permission_denied: "A Folio nem írhat a célba. Nézd meg, jó-e a célmappa, és van-e jogod írni bele.",
      transfer_failed: "Az átvitel megszakadt. Próbáld újra: a Folio onnan folytatja, ahol abbamaradt.",
      stopped: "A közzététel leállt. A következő alkalommal onnan folytatódik, ahol abbamaradt.",
      unknown_host_key: "A szerver azonosítóját nem fogadtad el.",
      host_key_changed: "A szerver azonosítója megváltozott, és nem fogadtad el az újat.",
    },
    failedAt: (path) => `Ennél a fájlnál akadt el: ${path}`,
    targetProblems: {
      inside_project: "Ez a mappa a projektmappán belül van. Válassz egy azon kívüli mappát.",
      not_absolute: "Add meg a mappa teljes elérési útját, például /home/anna/weboldal.",
      no_host: "Add meg a szerver címét.",
      bad_host: "A szerver címében nem lehet „/”, „@” vagy szóköz.",
      no_user: "Add meg a felhasználónevet: SFTP-nél kötelező.",
      control_characters: "Valamelyik mezőben sortörés vagy más láthatatlan vezérlőkarakter van: töröld ki.",
      bad_port: "A port 1 és 65535 közötti szám legyen, vagy hagyd üresen.",
      climbs: "A mappa a szerveren nem tartalmazhat „..” részt.",
    },
    skipReasons: {
      missing: "hiányzik a projektmappából",
      outside: "a projektmappán kívül van",
      not_a_file: "nem fájl",
      bad_address: "nem értelmezhető hivatkozás",
      project_document: "a projekt dokumentuma, nem kerül fel",
      own_files: "a Folio saját fájlja, nem kerül fel",
      kept_aside: "félretett, olvashatatlan projektfájl",
      temporary: "átmeneti fájl",
      unreadable: "nem olvasható",
      no_copy: "a rejtett adatait nem lehetett eltávolítani, ezért nem kerül fel",
      changed: "másolás közben változott; a következő közzététellel felkerül",
      not_a_picture: "sérült, vagy nem JPEG, PNG vagy WebP kép",
    },
    skipUnknown: (reason) => `nem kerül fel (a program üzenete: ${reason})`,

    questions: {
      cancel: "Mégse",
      unknownTitle: "Ismeretlen szerver",
      unknownText: (host) =>
        `A Folio most kapcsolódik először ehhez a szerverhez: ${host}. Mielőtt bármit elküldene, erősítsd meg, hogy valóban a te tárhelyed.`,
      fingerprint: "A szerver ujjlenyomata",
      unknownCompare:
        "Hasonlítsd össze azzal, amit a tárhelyszolgáltatód mutat (az ügyfélfelületén vagy a súgójában, „SSH host key fingerprint” néven). Ha egyezik, megbízhatsz benne. Ha nem egyezik, vagy nem tudod ellenőrizni, válaszd a „Mégse” gombot.",
      trust: "Megbízom ebben a szerverben",
      changedTitle: "Figyelem: megváltozott a szerver azonosítója!",
      changedText: (host) =>
        `A(z) ${host} szerver más ujjlenyomattal jelentkezett, mint amelyet korábban elfogadtál. Ennek lehet ártalmatlan oka (újratelepítették a szervert, vagy a szolgáltató kulcsot cserélt), de az is lehet, hogy valaki a szervernek adja ki magát, hogy megszerezze a jelszavadat és a fájljaidat.`,
      knownKey: "Korábban elfogadott ujjlenyomat",
      newKey: "Most kapott ujjlenyomat",
      changedAdvice: "Mielőtt továbblépsz, kérdezd meg a tárhelyszolgáltatódat, cseréltek-e kulcsot, és mi az új ujjlenyomat.",
      changedGo: "Tovább",
      changedSureTitle: "Biztosan elfogadod az új azonosítót?",
      changedSureText:
        "Csak akkor fogadd el, ha a tárhelyszolgáltatód megerősítette, hogy ez az új ujjlenyomat az övék. Ezután a Folio ezt tekinti a szerver azonosítójának.",
      changedTrust: "Igen, elfogadom az új azonosítót",
      siteUrlTitle: "Nincs megadva a webhely címe",
      siteUrlText:
        "A webhely nyilvános címe (például https://annafoto.hu) nincs kitöltve, ezért a közzétett oldaltérkép (sitemap.xml) egy helyettesítő címet nevez meg, és a keresők nem találják meg jól az oldalaidat.",
      siteUrlAdvice: "Add meg a címet a webhely beállításai között, generáld újra a webhelyet, és utána tedd közzé.",
      siteUrlSet: "Cím megadása",
      siteUrlAnyway: "Közzététel így is",
    },
  },

  notice: {
    close: "Értesítés bezárása",
  },

  // The names of the block types, by type (the back end's catalogue only lists which exist).
  blockTypes: {
    hero: "Borítókép",
    text: "Szövegdoboz",
    image: "Kép teljes szélességben",
    image_text: "Szöveg balra, kép jobbra",
    image_text_left: "Kép balra, szöveg jobbra",
    gallery: "Projektgaléria",
    photo_grid: "Képgaléria",
    html: "Saját HTML-kód",
    button: "Gomb",
    container: "Elemtároló (legfeljebb 5 elem)",
  },
  // The text of a new button block.
  newButtonText: "Kattints ide",

  // What each outcome code of the back end means, said to the person.
  codes: {
    no_folder: "Nincs megnyitott projektmappa: előbb nyiss meg egyet.",
    no_project: "Nincs betöltött projekt.",
    no_dialog_program: "Nem nyitható fájlválasztó ablak: telepítsd a zenity programot.",
    no_display: "Nincs képernyő, amelyen a fájlválasztó ablak megjelenhetne.",
    dialog_open: "Már nyitva van egy fájlválasztó ablak: előbb azt zárd be.",
    index_page: "A kezdőoldal nem törölhető.",
    page_not_found: "Ez az oldal már nem létezik.",
    bad_page_order: "Az oldalak sorrendje nem menthető.",
    block_not_found: "Ez a blokk már nincs az oldalon.",
    bad_block_data: "A blokk adatai nem menthetők.",
    repair_failed: "A projekt adatainak javítása nem sikerült.",
    write_failed: "Egy fájl nem írható a projektmappába (megtelt a lemez, vagy nincs rá jogosultság).",
    generated: "A weboldal elkészült.",
    not_generated: "A webhely még nincs legenerálva: előbb kattints a „Weboldal generálása” gombra.",
    generation_running: "Már fut egy generálás: várd meg, amíg véget ér.",
    publishing_running: "Most éppen közzététel fut: a weboldalt akkor generáld újra, ha véget ért.",
    bad_page_key: "Egy oldal címkéje nem lehet fájlnév (például „/” jelet tartalmaz): nevezd át az oldalt.",
    bad_document: "A projekt adatai hiányosak vagy hibásak, ezért a weboldal nem generálható.",
    generation_failed: "A weboldal generálása nem sikerült.",
    provider_failed: "Az MI-szolgáltató nem válaszolt időben, vagy hibát jelzett.",
    bad_answer: "Az MI válasza nem használható.",
    project_changed: "Közben másik projektet nyitottál meg, ezért az MI válaszát nem alkalmaztam.",
    prompt_failed: "Az MI-kérés nem állítható össze a projektből.",
    unknown_provider: "Ismeretlen MI-szolgáltató: ollama, groq vagy gemini lehet.",
    settings_failed: "Az MI-beállítások nem menthetők.",
    bad_name: "A mappa neve egyetlen látható név lehet, elválasztójel nélkül.",
    not_found: "Ez a mappa nem található a munkaim mappában.",
    exists: "Ilyen nevű mappa már van.",
    rename_failed: "A mappa nem nevezhető át.",
    cover_exists: "Ennek a projektnek már van borítóképe.",
    not_a_file: "A kiválasztott kép nem fájl.",
    not_a_picture: "A kiválasztott fájl nem kép.",
  },
  // An outcome without a known code: a general sentence, with the program's words as detail.
  unknownOutcome: (detail) => (detail ? `Hiba történt. A program üzenete: ${detail}` : "Hiba történt."),
  busy: {
    picking: "Képválasztás… A kiválasztott képek előkészítése eltarthat egy ideig.",
    pickProgress: (done, total) => `A kiválasztott képek előkészítése: ${done} / ${total}`,
    working: "Dolgozom…",
  },
};

// The definite article before `word` (a name, shown in quotes after it): "az" before a vowel,
// "a" before a consonant, "a(z)" where the letters do not tell the sound (a number, a sign).
export function article(word) {
  const first = String(word ?? "").trim().charAt(0).toLocaleLowerCase("hu");
  if (/[aáeéiíoóöőuúüű]/.test(first)) {
    return "az";
  }
  return /\p{L}/u.test(first) ? "a" : "a(z)";
}

const capitalised = (text) => text.charAt(0).toLocaleUpperCase("hu") + text.slice(1);

// A size in bytes as a person reads it: "512 bájt", "34 kB", "1,2 MB".
export function fileSize(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  for (const [unit, name] of [[1e9, "GB"], [1e6, "MB"], [1e3, "kB"]]) {
    if (n >= unit) {
      const value = n / unit;
      return `${new Intl.NumberFormat(T.locale, { maximumFractionDigits: value < 10 ? 1 : 0 }).format(value)} ${name}`;
    }
  }
  return `${n} bájt`;
}

// A moment (ISO 8601) in the local time: "2026. december 17. 14:05".
export function dateTime(iso) {
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) {
    return String(iso ?? "");
  }
  return new Intl.DateTimeFormat(T.locale, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" }).format(when);
}

// The label of an alignment-like value: the table's, else the value itself.
export function label(table, value) {
  return Object.prototype.hasOwnProperty.call(table, value) ? table[value] : String(value);
}
